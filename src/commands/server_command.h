#pragma once
// What the commands on one server share: `panelId` and `identifier` read first, the panel's client taken
// after every argument is read, and the module's outcome answered.
#include <optional>
#include <string>

#include "api/panel_client.h"
#include "bridge/args.h"
#include "monitor/panel_access.h"
#include "util/result.h"

namespace vorn {

struct ServerArgs {
  std::string panel_id;
  std::string identifier;
};

// `panelId` then `identifier`; nullopt once the invocation was answered.
inline std::optional<ServerArgs> server_args(Invocation& inv) {
  auto panel_id = arg_string(inv, "panelId");
  if (!panel_id) return std::nullopt;
  auto identifier = arg_string(inv, "identifier");
  if (!identifier) return std::nullopt;
  return ServerArgs{std::move(*panel_id), std::move(*identifier)};
}

// A JSON text answered as it is, a failure as its message.
inline void answer(Invocation& inv, Result<std::string> r) {
  if (!r) return inv.reject(r.error());
  inv.resolve_text(std::move(r).value());
}

// Success answers null.
inline void answer(Invocation& inv, const Result<void>& r) {
  if (!r) return inv.reject(r.error());
  inv.resolve_null();
}

}  // namespace vorn
