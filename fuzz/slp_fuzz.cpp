// The server-list ping: the head of an answer, then its JSON status as the exchange reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "players/minecraft_wire.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  SlpHead head = read_slp_head(in);
  std::size_t from = 0;
  if (head.step == SlpHead::Step::Done) {
    if (head.json_length < 1 || head.json_length > kSlpMaxJson || head.size > size) std::abort();
    from = head.size;
  }
  std::size_t n =
      std::min<std::size_t>(size - from, head.step == SlpHead::Step::Done ? head.json_length : size);
  fuzz::check_answer(parse_slp_status(utf8_lossy({reinterpret_cast<const char*>(data) + from, n})));
  return 0;
}
