#pragma once
// Minisign signatures (Ed25519): public keys, detached signatures and their verification, including the
// signed "trusted comment". Both signature algorithms of the format are accepted: "Ed" signs the message
// itself, "ED" signs its BLAKE2b-512 hash.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorn::minisign {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};
};

// A public key given as the Base64 of a whole minisign public key file (comment line and key line), or as
// the bare key line.
Result<PublicKey> parse_public_key(std::string_view text);

// The text of a minisign signature file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text);

// Checks that `signature` was made by `key` over `message`, and that its trusted comment was signed with
// it. The error names what failed; every failure means "not signed by this key".
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view message);

// The version that a verified trusted comment names: the value of its first "version:" field, fields being
// separated by tabs or spaces ("timestamp:1700000000\tfile:vorn\tversion:1.2.0"); nullopt when there is
// none or it is empty.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Standard Base64 with padding; nullopt when `text` is not exactly that.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vorn::minisign
