// The settings backup: export and import of a configuration of 20 panels against the Argon2id derivation
// alone at the export's cost, which both must pay once. The ratio says how much the rest (vault, files,
// JSON, cipher, Base64) adds to that floor.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/format.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"

using namespace vorn;

namespace {

constexpr int kPanels = 20;
constexpr int kRuns = 5;
constexpr const char* kPassphrase = "un mot de passe de banc";

// Best wall time in milliseconds over kRuns calls of f; returns -1 as soon as any call reports
// failure, so a failed run never passes for a timing. Starting at 1e18 lets the first successful
// run always replace it.
template <class F>
double best_ms(F&& f) {
  double best = 1e18;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!f()) return -1;
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  // The process id in the folder name keeps two runs at once from sharing files; the whole tree is
  // removed once the timings are done.
  auto root = std::filesystem::temp_directory_path() / ("vorn-backup-bench-" + std::to_string(::getpid()));
  auto dir = root / "data";
  std::filesystem::create_directories(dir);
  // Installed before the store_key calls below, which give each panel a client key and an admin
  // key.
  set_vault(std::make_shared<MemoryVault>());
  std::vector<PanelProfile> panels;
  for (int i = 0; i < kPanels; ++i) {
    std::string id = "panel-" + std::to_string(i);
    panels.push_back({id, "Panel " + std::to_string(i), "https://p" + std::to_string(i) + ".example", true});
    (void)store_key(id, KeyKind::Client, "ptlc_" + std::string(40, 'a' + i % 26));
    (void)store_key(id, KeyKind::Admin, "ptla_" + std::string(40, 'b'));
    // Each panel's layout holds one folder listing 50 server ids ("srv0","srv1",…"srv49"), so the
    // exported files carry more than the panel list.
    std::string layout = R"({"folders":[{"id":"f","name":"Prod","servers":[)";
    // A comma goes before every id but the first.
    for (int s = 0; s < 50; ++s) layout += (s ? "," : "") + std::string("\"srv") + std::to_string(s) + "\"";
    std::ofstream(dir / ("layout-" + id + ".json")) << layout << "]}],\"hidden\":[]}";
  }
  (void)save_panels(dir, panels);
  const std::string file = (root / "bench.vorn").string();

  // A fixed salt of the export's length, so the derivation alone is timed on the same input size.
  const std::string salt(kBackupSaltBytes, 's');
  double derive = best_ms([&] { return derive_backup_key(kPassphrase, salt, kExportCost).ok(); });
  double exp = best_ms([&] { return export_bundle(dir, kPassphrase, file).ok(); });
  // Import reads the bundle the last export wrote, into a fresh folder under the same root each
  // run.
  double imp = best_ms([&] { return import_bundle(file, kPassphrase, root / "other").ok(); });
  // Removed before the failure check, so a failed run leaves nothing behind either.
  std::filesystem::remove_all(root);
  if (derive < 0 || exp < 0 || imp < 0) {
    std::fprintf(stderr, "backup: a run failed\n");
    return 1;
  }
  // Each ratio is the full operation over the derivation alone: for example, 400 ms for the
  // derivation and 440 ms for export prints 1.100.
  std::printf(
      "backup, %d panels: Argon2id alone best %.1f ms; export best %.1f ms, ratio %.3f; import best %.1f ms, "
      "ratio %.3f\n",
      kPanels, derive, exp, exp / derive, imp, imp / derive);
  return 0;
}
