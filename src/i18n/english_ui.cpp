/*
 * Keeps one process-wide flag, stored and loaded with relaxed atomics and no lock.
 */
#include "i18n/english_ui.h"

#include <atomic>

namespace vorn {

namespace {
std::atomic<bool> g_english{false};
}

bool english_ui() {
  return g_english.load(std::memory_order_relaxed);
}
void set_english_ui(bool on) {
  g_english.store(on, std::memory_order_relaxed);
}

}  // namespace vorn
