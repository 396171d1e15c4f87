// Minecraft Query: the handshake's token and the full stat.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "players/minecraft_wire.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  (void)query_token_from(in);
  fuzz::check_answer(parse_query_stat(in));
  fuzz::check_text(strip_format_codes(utf8_lossy({reinterpret_cast<const char*>(data), size})));
  return 0;
}
