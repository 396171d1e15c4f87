// Bedrock: the unconnected pong.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "players/bedrock_wire.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = parse_bedrock_pong(Bytes(data, size));
  // A parsed pong must report no names: one that claims names_complete or carries any player
  // aborts the run, like an invalid text.
  if (r && (r->names_complete || !r->players.empty())) std::abort();
  fuzz::check_answer(r);
  return 0;
}
