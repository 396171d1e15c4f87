#pragma once
// The page's files, embedded at build time (Brotli-compressed) and served decompressed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-abc123.js", ...
  const unsigned char* data;
  std::size_t size;
  const char* mime;
};

struct AssetTable {
  const EmbeddedAsset* items;
  std::size_t count;
  const char* const* script_hashes;  // "'sha256-…'" of each script, null-terminated list
};

// Defined by the generated source of the vorn_assets library.
const AssetTable& embedded_assets();

struct ServedAsset {
  std::string body;
  std::string mime;
};

// Finds `path` (query and fragment ignored; "/" is "/index.html") and decompresses it.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

}  // namespace vorn
