/*
 * Parses minisign keys and signature files and verifies them with libsodium. parse_public_key and
 * parse_signature decode Base64 fields into fixed-size arrays. verify checks the Ed25519 signature
 * over the message or its BLAKE2b hash, then the global signature over the signature bytes joined
 * with the trusted comment, and signed_version pulls the version field out of that comment.
 */
#include "app/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace vorn::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when libsodium is already initialised, so any non-negative value counts;
// base64_decode and verify call this on every use.
bool ensure_sodium() {
  return sodium_init() >= 0;
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Lines without their end-of-line marks; a final line feed ends the last line rather than opening one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A CR before the LF is dropped, so a\r\nb\n gives two lines, a and b.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<PublicKey> key_from_line(std::string_view line) {
  auto raw = base64_decode(trim_ascii(line));
  // A key line decodes to 42 bytes: the two-letter algorithm tag, an 8-byte key id at offset 2 and
  // the 32-byte key at offset 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey k;
  std::copy_n(raw->begin() + 2, 8, k.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, k.key.begin());
  return k;
}

bool verify_ed25519(const std::array<unsigned char, 64>& sig, std::string_view message,
                    const std::array<unsigned char, 32>& key) {
  return crypto_sign_verify_detached(sig.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!ensure_sodium()) return std::nullopt;
  // The buffer is at least the decoded length: 8 characters give room for 9 bytes, of which at
  // most 6 are written. With no ignore set, any whitespace or stray character stops decoding
  // early, and the check on `end` then rejects the text.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim_ascii(text);
  // The bare key line is tried first; the Base64-wrapped file is the fallback.
  if (auto k = key_from_line(text)) return *k;
  // The whole public key file, encoded once more.
  if (auto file = base64_decode(text)) {
    auto lines = split_lines(*file);
    if (lines.size() >= 2 && lines[0].starts_with(kUntrusted))
      if (auto k = key_from_line(lines[1])) return *k;
  }
  return fail("clé publique minisign invalide");
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  // Four lines are needed; any lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("signature minisign mal formée");
  auto sig = base64_decode(lines[1]);
  // 74 bytes: the tag, an 8-byte key id and a 64-byte signature.
  if (!sig || sig->size() != 74) return fail("signature minisign mal formée");
  Signature s;
  if (sig->compare(0, 2, "Ed") == 0)
    s.prehashed = false;
  else if (sig->compare(0, 2, "ED") == 0)
    s.prehashed = true;
  else
    return fail("algorithme de signature non pris en charge");
  std::copy_n(sig->begin() + 2, 8, s.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, s.signature.begin());
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("signature minisign mal formée");
  std::copy_n(global->begin(), 64, s.global_signature.begin());
  return s;
}

Result<void> verify(const PublicKey& key, const Signature& s, std::string_view message) {
  if (!ensure_sodium()) return fail("libsodium indisponible");
  // Key ids must match before any signature is checked.
  if (key.key_id != s.key_id) return fail("signature faite avec une autre clé");
  bool ok;
  if (s.prehashed) {
    // For ED signatures the signed message is the unkeyed 64-byte BLAKE2b hash of the message.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    ok = verify_ed25519(s.signature,
                        std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key.key);
  } else {
    ok = verify_ed25519(s.signature, message, key.key);
  }
  if (!ok) return fail("signature invalide");
  // The trusted comment is signed together with the signature it accompanies.
  std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
  global += s.trusted_comment;
  if (!verify_ed25519(s.global_signature, global, key.key)) return fail("commentaire de confiance non signé");
  return {};
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  while (!comment.empty()) {
    auto end = comment.find_first_of(" \t");
    std::string_view field = comment.substr(0, end);
    if (field.starts_with(kField)) {
      field.remove_prefix(kField.size());
      // Only the first version field counts, so an empty value returns nullopt even when a later
      // field names a version; consecutive separators yield empty fields, which are skipped.
      if (field.empty()) return std::nullopt;
      return std::string(field);
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace vorn::minisign
