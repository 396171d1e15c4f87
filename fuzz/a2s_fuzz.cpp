// A2S: the info and player readers on the raw bytes, and the reassembly of a run of datagrams (each one
// preceded by a length byte) whose joined payload goes through both readers again.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "players/a2s_wire.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  if (auto info = parse_a2s_info(in)) fuzz::check_text(info->name);
  if (auto players = parse_a2s_players(in)) fuzz::check_answer(a2s_answer({}, *players));

  A2sAssembly assembly;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t n = std::min<std::size_t>(data[pos], size - pos - 1);
    auto step = assembly.feed(in.subspan(pos + 1, n));
    pos += 1 + n;
    if (step == A2sAssembly::Step::Failed) break;
    if (step == A2sAssembly::Step::Done) {
      if (assembly.payload().size() > kA2sMaxPayload) std::abort();
      (void)parse_a2s_info(assembly.payload());
      (void)parse_a2s_players(assembly.payload());
      break;
    }
  }
  return 0;
}
