#pragma once
// The update server's manifest and the version rule that decides whether it announces a newer release.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../vorn", "signature": "<Base64 of the .minisig>"}}}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pending.h"
#include "util/result.h"

namespace vorn {

// The platform entry this build reads from `platforms`.
std::string_view update_platform_key();

// A semantic version: MAJOR.MINOR.PATCH, optional "-" pre-release and "+" build metadata.
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: <0, 0 or >0. Build metadata plays no part; a pre-release sorts before its release.
int compare_semver(const SemVer& a, const SemVer& b);

// Reads a manifest (the body of a 200 reply) and gives the release it announces for `platform` when that
// is newer than `current`, nothing when it is not: its version, notes, date, package address and signature.
// The error describes what is wrong with the manifest.
Result<std::optional<UpdateInfo>> read_manifest(std::string_view body, std::string_view current,
                                                     std::string_view platform);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view utf8);

}  // namespace vorn
