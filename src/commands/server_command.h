#pragma once
// What the commands of one server's settings share: their first two arguments, `panelId` and
// `identifier`, read in this order, and their answer (the reply's JSON text, null, or the message).
#include <optional>
#include <string>

#include "bridge/args.h"
#include "util/result.h"

namespace vorn {

struct ServerTarget {
  std::string panel_id;
  std::string identifier;
};

inline std::optional<ServerTarget> arg_server(Invocation& inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return std::nullopt;
  auto identifier = arg_string(inv, "identifier");
  if (!identifier) return std::nullopt;
  return ServerTarget{std::move(*panel_id), std::move(*identifier)};
}

inline void answer(Invocation& inv, Result<std::string> reply) {
  if (!reply) return inv.reject(reply.error());
  inv.resolve_text(std::move(reply).value());
}

inline void answer(Invocation& inv, const Result<void>& done) {
  if (!done) return inv.reject(done.error());
  inv.resolve_null();
}

}  // namespace vorn
