// The page's layout commands: a panel's folders and hidden servers.
#include "store/layout.h"
#include "app/tray.h"
#include "bridge/args.h"
#include "bridge/dispatcher.h"
#include "store/data_dir.h"

namespace vorn {
namespace {

// The layout is stored per panel in the data folder. Each failure, whether of the panel argument,
// the folder or the load, ends the call, and a load is answered with the layout's JSON text.
void get_layout(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  auto layout = load_layout(*dir, *panel_id);
  if (!layout) return inv.reject(layout.error());
  inv.resolve_text(layout_json(*layout));
}

// The layout argument is parsed by layout_from_value before the folder is even looked up.
void save_layout(Invocation inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return;
  auto layout = arg_record<Layout>(inv, "layout", layout_from_value);
  if (!layout) return;
  auto dir = data_dir();
  if (!dir) return inv.reject(dir.error());
  if (auto r = save_layout_file(*dir, *panel_id, *layout); !r) return inv.reject(r.error());
  // The tray follows the hidden list.
  refresh_tray(inv.app());
  // The call resolves only after both the file write and the tray refresh have run.
  inv.resolve_null();
}

}  // namespace

VORN_COMMAND(get_layout, get_layout);
VORN_COMMAND(save_layout, save_layout);

}  // namespace vorn
