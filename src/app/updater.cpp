#include "app/updater.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/minisign.h"
#include "app/run_event.h"
#include "app/update_manifest.h"
#include "bridge/args.h"
#include "platform/self_replace.h"
#include "util/http.h"
#include "util/runtime.h"

namespace vorn {

namespace {

using namespace std::chrono_literals;

// Nothing waits without a limit: the manifest is small; a package may be large, so its download has its
// own overall limit (DownloadLimits) besides the stall rule.
http::ClientOptions check_options() {
  http::ClientOptions o;
  o.timeout = 30s;
  o.connect_timeout = 15s;
  return o;
}

http::ClientOptions download_options() {
  http::ClientOptions o;
  o.connect_timeout = 15s;
  o.low_speed_bytes = 1;
  o.low_speed_time = 60s;
  return o;
}

std::string status_text(int status) {
  std::string_view reason = http::reason_phrase(status);
  return reason.empty() ? fmt::format("le serveur a répondu {}", status)
                        : fmt::format("le serveur a répondu {} {}", status, reason);
}

// Content-Length as a decimal unsigned 64-bit number; anything else counts as unknown.
std::optional<std::uint64_t> content_length(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = value->data() + value->size();
  auto [p, ec] = std::from_chars(value->data(), end, n);
  if (ec != std::errc() || p != end) return std::nullopt;
  return n;
}

std::optional<InstallFailure> failure(InstallFailure::Kind kind, std::string text) {
  return InstallFailure{kind, std::move(text)};
}

// What the HTTP thread fills while the package arrives.
struct Download {
  std::string bytes;
  std::optional<std::uint64_t> total;
  std::uint64_t max_bytes = 0;
  bool too_large = false;  // announced or received more than max_bytes: stopped
  bool overtime = false;   // still coming at the time limit: stopped
};

std::string mebibytes(std::uint64_t bytes) {
  return std::to_string(bytes >> 20);
}

std::string duration_text(std::chrono::seconds d) {
  return d.count() % 60 == 0 ? fmt::format("{} min", d.count() / 60) : fmt::format("{} s", d.count());
}

boost::asio::awaitable<Result<void>> replace_on_pool(std::string target, std::shared_ptr<Download> download) {
  co_return replace_executable(target, download->bytes);
}

}  // namespace

UpdaterSettings build_updater_settings() {
  return UpdaterSettings{VORN_UPDATE_ENDPOINT, VORN_UPDATE_PUBKEY, VORN_VERSION, {}, DownloadLimits{}};
}

Result<Updater> make_updater(UpdaterSettings settings) {
  if (settings.endpoint.empty()) return fail("Aucune adresse de mise à jour n'est configurée");
  // A build without a key could only install what it cannot check: it does not update at all.
  if (settings.pubkey.empty())
    return fail("Mises à jour désactivées : aucune clé publique de signature n'est configurée");
  if (!minisign::parse_public_key(settings.pubkey)) return fail("Clé publique de mise à jour invalide");
  if (!parse_semver(settings.current_version))
    return fail(fmt::format("Version courante invalide : « {} »", settings.current_version));
  return Updater{std::move(settings)};
}

UpdateTask<Result<std::optional<UpdateInfo>>> check_update(const Updater& updater) {
  http::Client client(check_options());
  http::Request req;
  req.url = updater.settings.endpoint;
  auto reply = co_await client.send(std::move(req));
  if (!reply) co_return fail(reply.error());
  if (reply->status == 204) co_return std::optional<UpdateInfo>();
  if (reply->status < 200 || reply->status > 299) co_return fail(status_text(reply->status));
  if (reply->body_error) co_return fail(*reply->body_error);
  auto release = read_manifest(reply->body, updater.settings.current_version, update_platform_key());
  if (!release) co_return fail(release.error());
  if (!release->has_value()) co_return std::optional<UpdateInfo>();
  UpdateInfo info = std::move(**release);
  info.current = updater.settings.current_version;
  info.pubkey = updater.settings.pubkey;
  info.target = updater.settings.target;
  info.limits = updater.settings.limits;
  co_return std::optional<UpdateInfo>(std::move(info));
}

UpdateTask<std::optional<InstallFailure>> download_and_install(const UpdateInfo& update,
                                                               PieceCallback on_piece) {
  using Kind = InstallFailure::Kind;
  auto key = minisign::parse_public_key(update.pubkey);
  if (!key) co_return failure(Kind::Signature, key.error());
  auto signature_file = minisign::base64_decode(update.signature);
  if (!signature_file) co_return failure(Kind::Other, "signature illisible : Base64 invalide");
  auto signature = minisign::parse_signature(*signature_file);
  if (!signature) co_return failure(Kind::Signature, signature.error());

  auto download = std::make_shared<Download>();
  download->max_bytes = update.limits.max_bytes;
  http::Request req;
  req.url = update.url;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(update.limits.time_limit);
  req.on_head = [download](const http::Response& head) {
    download->total = content_length(head.header("content-length"));
  };
  // The client's own time limit ends a download that stalls; one that trickles is stopped here as well.
  const std::shared_ptr<Clock> clock = update.limits.clock;
  const MonoTime deadline = clock->mono_now() + update.limits.time_limit;
  req.on_body = [download, clock, deadline, on_piece = std::move(on_piece)](std::string_view piece) {
    if (clock->mono_now() >= deadline) {
      download->overtime = true;
      return http::Flow::Stop;
    }
    if ((download->total && *download->total > download->max_bytes) ||
        piece.size() > download->max_bytes - download->bytes.size()) {
      download->too_large = true;
      return http::Flow::Stop;
    }
    download->bytes.append(piece);
    if (on_piece) on_piece(piece.size(), download->total);
    return http::Flow::Continue;
  };
  http::Client client(download_options());
  auto reply = co_await client.send(std::move(req));
  if (download->too_large)
    co_return failure(Kind::Other,
                      fmt::format("le paquet dépasse {} Mio", mebibytes(update.limits.max_bytes)));
  bool overtime = download->overtime || clock->mono_now() >= deadline;
  if ((!reply || reply->body_error) && overtime)
    co_return failure(Kind::Other, fmt::format("téléchargement trop long (plus de {})",
                                               duration_text(update.limits.time_limit)));
  if (!reply) co_return failure(Kind::Other, reply.error());
  if (reply->status < 200 || reply->status > 299) co_return failure(Kind::Other, status_text(reply->status));
  if (reply->body_error) co_return failure(Kind::Other, *reply->body_error);

  // Checked in memory, and these very bytes are what gets written.
  auto verified = minisign::verify(*key, *signature, download->bytes);
  if (!verified) co_return failure(Kind::Signature, verified.error());
  auto version = minisign::signed_version(signature->trusted_comment);
  if (!version) co_return failure(Kind::Other, "la signature ne nomme aucune version");
  if (*version != update.version)
    co_return failure(Kind::Signature,
                      fmt::format("signature de la version {} et non {}", *version, update.version));

  // File work belongs on the blocking pool. (Built apart from the co_await: g++ 12 mishandles temporaries
  // inside a co_await expression.)
  auto work = boost::asio::co_spawn(blocking_pool(), replace_on_pool(update.target, download),
                                    boost::asio::use_awaitable);
  Result<void> installed = co_await std::move(work);
  if (!installed) co_return failure(Kind::Other, installed.error());
  co_return std::nullopt;
}

void restart_into_new_version(Invocation inv, const std::string& executable) {
  // The new version starts from what is on disk: write what the program's exit would write.
  on_run_event(inv.app(), RunEvent::Exit);
  std::fflush(stderr);
  std::string why = exec_executable(executable);
  inv.reject(fmt::format("Installation de la mise à jour impossible : {}", why));
}

std::string update_summary_json(const UpdateInfo& update) {
  nlohmann::ordered_json j;
  j["version"] = update.version;
  j["current"] = update.current;
  if (update.notes && !is_blank(*update.notes))
    j["notes"] = *update.notes;
  else
    j["notes"] = nullptr;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

UpdateTask<void> update_check_with(Invocation inv, UpdaterSettings settings) {
  auto pending = arg_state<Pending>(inv);
  if (!pending) co_return;
  auto updater = make_updater(std::move(settings));
  if (!updater) {
    inv.reject(updater.error());
    co_return;
  }
  auto found = co_await check_update(*updater);
  if (!found) {
    inv.reject(fmt::format("Vérification des mises à jour impossible : {}", found.error()));
    co_return;
  }
  std::string reply = found->has_value() ? update_summary_json(**found) : "null";
  {
    std::lock_guard lk(pending->mu);
    pending->update = std::move(found.value());
  }
  inv.resolve_text(std::move(reply));
}

UpdateTask<void> update_install_with(Invocation inv, RestartStep restart) {
  auto channel = arg_channel(inv, "onProgress");
  if (!channel) co_return;
  auto pending = arg_state<Pending>(inv);
  if (!pending) co_return;
  std::optional<UpdateInfo> update;
  {
    std::lock_guard lk(pending->mu);
    if (pending->installing) {
      inv.reject("Une mise à jour est déjà en cours d'installation");
      co_return;
    }
    update = std::move(pending->update);
    pending->update.reset();
    pending->installing = update.has_value();
  }
  if (!update) {
    inv.reject("Aucune mise à jour en attente");
    co_return;
  }
  // Until the install ends: the program is replaced by then, or the install failed and may be tried again
  // (free again before the page hears of the failure).
  struct Installing {
    std::shared_ptr<Pending> pending;
    void end() {
      if (!pending) return;
      std::lock_guard lk(pending->mu);
      pending->installing = false;
      pending = nullptr;
    }
    ~Installing() { end(); }
  } installing{pending};
  if (update->target.empty()) {
    auto exe = running_executable();
    if (!exe) {
      installing.end();
      inv.reject(fmt::format("Installation de la mise à jour impossible : {}", exe.error()));
      co_return;
    }
    update->target = *exe;
  }

  // Pieces arrive one after the other on the HTTP thread, so the count needs no lock.
  auto done = std::make_shared<std::uint64_t>(0);
  auto on_piece = [done, channel](std::size_t length, std::optional<std::uint64_t> total) {
    *done += length;
    nlohmann::json message = {{"done", *done}, {"total", total ? nlohmann::json(*total) : nlohmann::json()}};
    try {
      channel->send(message);
    } catch (const std::exception&) {
      // The page has gone: the download goes on.
    }
  };
  auto failed = co_await download_and_install(*update, std::move(on_piece));
  installing.end();
  if (failed) {
    inv.reject(failed->kind == InstallFailure::Kind::Signature
                   ? std::string("Mise à jour refusée : sa signature ne correspond pas à celle de Vorn.")
                   : fmt::format("Installation de la mise à jour impossible : {}", failed->text));
    co_return;
  }
  channel.reset();  // the page learns that no more progress comes
  restart(std::move(inv), update->target);
}

}  // namespace vorn
