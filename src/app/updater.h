#pragma once
// Self-update from signed releases: the check against the update server's manifest, the download of the
// announced package with its progress, the minisign verification and the replacement of the executable,
// and the two page commands `update_check` and `update_install` built on them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/invocation.h"
#include "app/pending.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

template <class T>
using UpdateTask = Task<T>;

struct UpdaterSettings {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // minisign public key: Base64 of the key file, or its key line
  std::string current_version;
  std::string target;  // the executable to replace; empty: the running one
  DownloadLimits limits;
};

// The build's settings (VORN_UPDATE_ENDPOINT, VORN_UPDATE_PUBKEY, VORN_VERSION). A build without a public
// key cannot update: its checks fail, it never installs an unsigned package.
UpdaterSettings build_updater_settings();

// Settings that were checked: a manifest address, a valid public key and a version.
struct Updater {
  UpdaterSettings settings;
};
Result<Updater> make_updater(UpdaterSettings settings);

// Fetches the manifest: nothing when it announces no newer release (or the server answers 204).
UpdateTask<Result<std::optional<UpdateInfo>>> check_update(const Updater& updater);

struct InstallFailure {
  // `Signature`: the signature does not verify against the key, or names another version than the
  // announced one. `Other`: everything else (download, signature text that is not Base64, a signature
  // that names no version, writing the executable).
  enum class Kind { Signature, Other };
  Kind kind = Kind::Other;
  std::string text;
};

// Called for every received piece of the package, in order, with its length and the announced total
// (from Content-Length; absent when the reply has none).
using PieceCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Downloads the package, verifies it and puts it in place of `update.target`. Nothing is written unless the
// signature verifies and names the announced version.
UpdateTask<std::optional<InstallFailure>> download_and_install(const UpdateInfo& update,
                                                               PieceCallback on_piece);

// What follows a successful installation: hand over to the new executable, leaving the page's call
// unanswered since the program ends. The default flushes what the program's exit would flush, then replaces
// the process with `executable`; only when that fails does it answer the call, with the reason.
using RestartStep = std::function<void(Invocation inv, const std::string& executable)>;
void restart_into_new_version(Invocation inv, const std::string& executable);

// The command bodies with their settings given; the registered commands pass the build's settings and
// `restart_into_new_version`.
UpdateTask<void> update_check_with(Invocation inv, UpdaterSettings settings);
UpdateTask<void> update_install_with(Invocation inv, RestartStep restart);

// The reply of a check that found a release: {"version","current","notes"} in this order, compact.
std::string update_summary_json(const UpdateInfo& update);

}  // namespace vorn
