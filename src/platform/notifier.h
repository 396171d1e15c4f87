#pragma once
// The desktop's notification facility: shows one notification with a title and a body, both plain text.
// The program registers its platform's notifier as a managed state (app.manage<Notifier>); hosts without a
// desktop (the test host) have none.
#include <functional>
#include <string>

namespace vorn {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Starts showing the notification and returns at once, from any thread. When the facility cannot show
  // it, `failed` is called once, from any thread, with the facility's error text.
  virtual void show(std::string title, std::string body, std::function<void(std::string error)> failed) = 0;
};

}  // namespace vorn
