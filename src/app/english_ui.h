#pragma once
// The process-wide language switch of the native side's own texts: true when the user chose English.
// Read and written without ordering guarantees: a text shown while the language changes may come out in
// either language.
namespace vorn {
bool english_ui();
void set_english_ui(bool on);
}  // namespace vorn
