#include <gtest/gtest.h>

#include "app/english_ui.h"
#include "app/setup.h"
#include "monitor/monitor.h"
#include "store/store_fixture.h"

using namespace vorn;
using namespace vorn::test;

namespace {

class SetupTest : public StoreTest {
 protected:
  void TearDown() override {
    set_english_ui(false);
    StoreTest::TearDown();
  }
  // Runs the setup step; gives what it wrote to standard error.
  std::string run_setup() {
    testing::internal::CaptureStderr();
    setup(*app_);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(SetupTest, SettingsAndLanguage) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // settings.json, or none
    bool english;
    const char* stderr_starts;  // empty: nothing written
    std::optional<std::string> kept_as;
  } cases[] = {
      {"missing", std::nullopt, false, "", std::nullopt},
      {"english", R"({"language": "en", "close_to_tray": false})", true, "", std::nullopt},
      {"french", R"({"language": "fr"})", false, "", std::nullopt},
      {"not json", "{\"language\": \"en\",", false,
       "settings.json mis de côté sous settings.json.bad : settings.json illisible : ", "settings.json.bad"},
      {"not utf-8", "{\"theme\": \"\xff\"}", false,
       "settings.json mis de côté sous settings.json.bad : ", "settings.json.bad"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    set_english_ui(!c.english);
    if (c.file) put("settings.json", *c.file);
    std::string err = run_setup();

    auto monitor = app_->state<Monitor>();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(english_ui(), c.english);
    Settings s = settings_snapshot(*monitor);
    EXPECT_EQ(s.language == Language::En, c.english);
    if (std::string(c.name) == "english") EXPECT_FALSE(s.close_to_tray);
    if (!c.kept_as) {
      EXPECT_EQ(err, "");
      continue;
    }
    // The unreadable file is kept, byte for byte, where the next save cannot replace it.
    EXPECT_EQ(err.rfind(c.stderr_starts, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(exists("settings.json"));
    EXPECT_EQ(get(*c.kept_as), *c.file);
  }
}

TEST_F(SetupTest, AnEarlierSetAsideFileIsNotReplaced) {
  put("settings.json.bad", "first");
  put("settings.json", "second");
  std::string err = run_setup();
  EXPECT_EQ(get("settings.json.bad"), "first");
  EXPECT_EQ(get("settings.json.bad.2"), "second");
  EXPECT_NE(err.find("settings.json.bad.2"), std::string::npos) << err;
}

}  // namespace
