#include <gtest/gtest.h>

#include <mutex>

#include "i18n/english_ui.h"
#include "app/notifications.h"
#include "platform/notifier.h"
#include "support/test_app.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Records what would reach the desktop; refuses every notification when given an error text.
class RecordingNotifier : public Notifier {
 public:
  explicit RecordingNotifier(std::string refuse = {}) : refuse_(std::move(refuse)) {}
  void show(std::string title, std::string body, std::function<void(std::string)> failed) override {
    {
      std::lock_guard lk(mu);
      shown.emplace_back(title, body);
    }
    if (!refuse_.empty()) failed(refuse_);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  std::string refuse_;
};

struct EnglishGuard {
  explicit EnglishGuard(bool on) { set_english_ui(on); }
  ~EnglishGuard() { set_english_ui(false); }
};

TEST(Notifications, TestNotificationInEitherLanguage) {
  struct Case {
    bool english;
    std::pair<std::string, std::string> want;
  } cases[] = {
      {false, {"Vorn", "Les notifications fonctionnent."}},
      {true, {"Vorn", "Notifications work."}},
  };
  for (auto& c : cases) {
    EnglishGuard lang(c.english);
    auto app = std::make_shared<TestApp>();
    auto n = std::make_shared<RecordingNotifier>();
    app->manage<Notifier>(n);
    Answer r = call(app, "test_notification");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "null");
    ASSERT_EQ(n->shown.size(), 1u);
    EXPECT_EQ(n->shown[0], c.want);
  }
}

TEST(Notifications, TitleAndBodyTranslatedAsWholeTexts) {
  EnglishGuard lang(true);
  auto app = std::make_shared<TestApp>();
  auto n = std::make_shared<RecordingNotifier>();
  app->manage<Notifier>(n);
  show_notification(*app, "Action impossible", "Connexion impossible : délai dépassé");
  show_notification(*app, "Survie", "⚠ Survie s'est arrêté");
  ASSERT_EQ(n->shown.size(), 2u);
  EXPECT_EQ(n->shown[0], (std::pair<std::string, std::string>{"Action failed", "Cannot connect: timed out"}));
  EXPECT_EQ(n->shown[1], (std::pair<std::string, std::string>{"Survie", "⚠ Survie has stopped"}));
}

TEST(Notifications, FailureIsOneLineOnStandardErrorOnly) {
  auto app = std::make_shared<TestApp>();
  app->manage<Notifier>(std::make_shared<RecordingNotifier>("le service a refusé"));
  testing::internal::CaptureStderr();
  Answer r = call(app, "test_notification");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(err, "notification impossible : le service a refusé\n");

  // A host without a notification facility says so the same way.
  auto bare = std::make_shared<TestApp>();
  testing::internal::CaptureStderr();
  show_notification(*bare, "Vorn", "x");
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "notification impossible : aucun service de notification\n");
}

}  // namespace
