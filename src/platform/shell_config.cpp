/*
 * Builds the shell's fixed configuration and refuses it when a configured window's page is not
 * among the embedded assets.
 */
#include "platform/shell_config.h"

#include <fmt/format.h>

namespace vorn {

Result<ShellConfig> build_shell_config(const AssetTable& assets) {
  ShellConfig c;
  c.product_name = "Vorn";
  c.version = VORN_VERSION;
  c.identifier = "com.vorn.desktop";
  c.description = "Client de bureau pour Pterodactyl";
  c.windows.push_back(WindowConfig{"main", "index.html", "Vorn", 1200, 760, 900, 600});
  c.assets = &assets;
  if (assets.script_hashes)
    for (const char* const* h = assets.script_hashes; *h; ++h) c.script_hashes.emplace_back(*h);

  for (const WindowConfig& w : c.windows) {
    // Asset paths begin with "/", so the page "index.html" is looked up as "/index.html".
    std::string path = "/" + w.page;
    bool found = false;
    for (std::size_t i = 0; i < assets.count && !found; ++i) found = path == assets.items[i].path;
    if (!found) return fail(fmt::format("the page {} of the window {} is not embedded", w.page, w.label));
  }
  return c;
}

bool window_may_use_shell(std::string_view label) {
  // "main" must match exactly, while any label beginning with "console-", such as "console-7",
  // qualifies.
  return label == "main" || label.starts_with("console-");
}

}  // namespace vorn
