#pragma once
// Every desktop notification of the program: texts written in French, shown in English when the user chose
// English. A failure never reaches the caller; it is one line on standard error.
#include <string_view>

namespace vorn {

class App;

// Callable from any thread; does not wait for the notification to be displayed.
void show_notification(App& app, std::string_view title, std::string_view body);

}  // namespace vorn
