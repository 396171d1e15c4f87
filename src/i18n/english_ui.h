#pragma once
// The process-wide choice of English for the native side's own texts: false at start, set whenever a
// settings record is installed (true exactly when its language is "en"). Read without a lock.
namespace vorn {
bool english_ui();
void set_english_ui(bool on);
}  // namespace vorn
