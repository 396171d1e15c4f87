#pragma once
// The shared monitoring state, managed by the shell under the key "monitor". Each changing part sits
// behind a lock of its own; so far it holds the running copy of the settings.
#include <shared_mutex>
#include <string_view>

#include "store/settings.h"

namespace vorn {

struct Monitor {
  static constexpr std::string_view state_key = "monitor";

  Monitor() = default;
  explicit Monitor(Settings initial) : settings(std::move(initial)) {}

  mutable std::shared_mutex settings_mu;
  Settings settings;
};

// A copy of the running settings, taken under the read side of their lock.
Settings settings_snapshot(const Monitor& m);
// Sets english_ui from the record's language, then puts the record in place of the running copy.
void store_settings(Monitor& m, Settings s);

}  // namespace vorn
