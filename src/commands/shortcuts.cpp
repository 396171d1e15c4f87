// The page's shortcut commands: a panel's console shortcut book.
#include "store/shortcuts.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "store/data_dir.h"

namespace vorn {
namespace {

// The book is loaded per panel from the data directory. Failing to find the directory or to load
// the book rejects the command with that error.
void get_shortcuts(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  auto book = load_shortcuts(*dir, *panel_id);
  if (!book) return inv.reject(book.error());
  inv.resolve_text(shortcut_book_json(*book));
}

void save_shortcuts(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  // The book is parsed before the data directory is looked up, so a malformed book is refused
  // without touching the disk.
  auto book = arg_record<ShortcutBook>(inv, "book", shortcut_book_from_value);
  if (!book) return;
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  if (auto r = save_shortcuts_file(*dir, *panel_id, *book); !r) return inv.reject(r.error());
  inv.resolve_null();
}

}  // namespace

VORN_COMMAND(get_shortcuts, get_shortcuts);
VORN_COMMAND(save_shortcuts, save_shortcuts);

}  // namespace vorn
