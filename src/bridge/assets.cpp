/*
 * Serves a page file from the embedded table. It finds the entry whose path matches exactly,
 * scanning in order, and inflates its Brotli data with the streaming decoder into a string.
 */
#include "bridge/assets.h"

#include <brotli/decode.h>

#include <cstring>

namespace vorn {

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  // Cutting at the first "?" or "#" lets "/app.js?v=2" find "/app.js".
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedAsset& a = table.items[i];
    if (path != a.path) continue;
    ServedAsset out;
    out.mime = a.mime;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::size_t avail_in = a.size;
    const uint8_t* next_in = a.data;
    uint8_t buf[16384];
    BrotliDecoderResult r;
    // Each pass fills up to 16 KiB and appends it, and the loop repeats while the decoder wants
    // more room. Truncated data stops with a status that fails at the success check.
    do {
      std::size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.body.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace vorn
