#include "platform/linux/notifier_libnotify.h"

#include <libnotify/notify.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstring>
#include <optional>
#include <string>

#include "util/runtime.h"

namespace vorn {

namespace {

class LibnotifyNotifier : public Notifier, public std::enable_shared_from_this<LibnotifyNotifier> {
 public:
  LibnotifyNotifier() : strand_(boost::asio::make_strand(blocking_pool())) {}

  void show(std::string title, std::string body, std::function<void(std::string)> failed) override {
    boost::asio::post(strand_, [self = shared_from_this(), title = std::move(title), body = std::move(body),
                                failed = std::move(failed)] {
      if (auto error = self->deliver(title, body)) failed(std::move(*error));
    });
  }

 private:
  // On the strand only. An error text when the service could not take the notification.
  std::optional<std::string> deliver(const std::string& title, const std::string& body) {
    if (!notify_is_initted() && !notify_init("Vorn")) return "initialisation de libnotify impossible";
    // The summary is plain text for every service; the body is read as markup by services that announce
    // "body-markup", so escape it there and only there: names then show exactly as written.
    std::string shown_body = body;
    if (body_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      shown_body = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
    GError* err = nullptr;
    std::optional<std::string> error;
    if (!notify_notification_show(n, &err)) error = err && err->message ? err->message : "erreur inconnue";
    if (err) g_error_free(err);
    g_object_unref(n);
    return error;
  }

  // The service's capabilities are asked once; a service that did not answer is asked again next time.
  bool body_markup() {
    if (!caps_known_) {
      GList* caps = notify_get_server_caps();
      if (!caps) return false;
      caps_known_ = true;
      for (GList* c = caps; c; c = c->next)
        if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup_ = true;
      g_list_free_full(caps, g_free);
    }
    return markup_;
  }

  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
  bool caps_known_ = false;
  bool markup_ = false;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier() {
  return std::make_shared<LibnotifyNotifier>();
}

}  // namespace vorn
