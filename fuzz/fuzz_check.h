#pragma once
// What every reader's answer must hold, whatever the bytes: texts that are valid UTF-8.
#include <cstdlib>

#include "players/query.h"
#include "util/text.h"

namespace vorn::fuzz {

inline void check_text(const std::string& s) {
  if (!valid_utf8(s)) std::abort();
}

inline void check_answer(const Result<PlayerQueryResult>& r) {
  if (!r) return;
  for (const QueryPlayer& p : r->players) check_text(p.name);
  if (r->server_name) check_text(*r->server_name);
}

}  // namespace vorn::fuzz
