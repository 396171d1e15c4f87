#pragma once
// Desktop notifications through the freedesktop notification service (libnotify).
#include <memory>

#include "platform/notifier.h"

namespace vorn {

// Every libnotify call runs on one strand of the blocking pool: the D-Bus round trip never holds up the
// caller (the GTK thread included), and libnotify's global state is touched by one thread at a time.
std::shared_ptr<Notifier> make_libnotify_notifier();

}  // namespace vorn
