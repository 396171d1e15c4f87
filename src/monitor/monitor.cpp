#include "monitor/monitor.h"

#include <mutex>

#include "app/english_ui.h"

namespace vorn {

Settings settings_snapshot(const Monitor& m) {
  std::shared_lock lk(m.settings_mu);
  return m.settings;
}

void store_settings(Monitor& m, Settings s) {
  set_english_ui(s.language == Language::En);
  std::unique_lock lk(m.settings_mu);
  m.settings = std::move(s);
}

}  // namespace vorn
