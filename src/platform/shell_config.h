#pragma once
// The desktop shell's fixed configuration: the product's identity, the windows created at start-up, which
// windows' pages may use the shell's own operations, and the embedded page. Built once at start-up.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/assets.h"
#include "util/result.h"

namespace vorn {

struct WindowConfig {
  std::string label;
  std::string page;  // relative to the page origin, e.g. "index.html"
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // also the single-instance name, the data folder and the vault service
  std::string description;
  std::vector<WindowConfig> windows;  // created at start-up, in this order
  const AssetTable* assets = nullptr;
  std::vector<std::string> script_hashes;  // "'sha256-…'" of each script of the page
};

// Fails when the page of a configured window is not among the embedded assets.
Result<ShellConfig> build_shell_config(const AssetTable& assets);

// Whether pages of the window labelled `label` may use the shell's own operations (dialogs, always on top,
// opening an address): the main window and the console windows.
bool window_may_use_shell(std::string_view label);

}  // namespace vorn
