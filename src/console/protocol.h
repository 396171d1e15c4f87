#pragma once
// The daemon's console protocol without a socket: the frames Vorn sends, reading the frames it receives,
// the statistics payload, and the coloured lines Vorn writes itself.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "console/events.h"

namespace vorn {

// One text frame {"args":[arg],"event":name}, compact, keys in sorted order.
std::string daemon_message(std::string_view event, const nlohmann::json& arg);

// A received frame: its event name and its argument text (the first element of "args" when that is a
// string, else empty).
struct WsMessage {
  std::string event;
  std::string arg;
};
// Nothing for a frame that does not read: not JSON, "event" missing or not a string, "args" not an array, a
// key given twice, anything after the value.
std::optional<WsMessage> read_ws_message(std::string_view text);

// The statistics of a "stats" frame's argument; nothing when any value has the wrong type (a null, a
// fraction or a negative number where a count belongs), a key is given twice or anything follows.
std::optional<ConsoleStats> read_raw_stats(std::string_view text);

// ESC "[" code "m" text ESC "[0m".
std::string coloured(std::string_view code, std::string_view text);
// "[Pterodactyl Daemon]:" in bold yellow.
std::string daemon_prefix();

// What a run does with one frame.
enum class FrameAction {
  Ignore,
  AuthSuccess,  // authenticated; logs and statistics are asked for
  Emit,         // `event` goes to the page
  Renew,        // the token is about to expire: fetch a new one and authenticate again
  Fail,         // the run ends with `message`
};
struct FrameOutcome {
  FrameAction action = FrameAction::Ignore;
  std::optional<ConsoleEvent> event;
  std::string message;
};
FrameOutcome handle_frame(const WsMessage& m);

// Messages of a run's ends.
inline constexpr const char* kClosedByServer = "Connexion fermée par le serveur";
inline constexpr const char* kConnectTimeout = "Délai de connexion dépassé";
inline constexpr const char* kOriginInvalid = "Origine invalide";
inline constexpr const char* kAuthNotSent = "Envoi de l'authentification impossible";
inline constexpr const char* kCommandNotSent = "Envoi de la commande impossible";
inline constexpr const char* kTokenExpired = "jeton expiré";

}  // namespace vorn
