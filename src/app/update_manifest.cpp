/*
 * Parses semantic versions and the update server's JSON manifest, and decides whether the manifest
 * announces a release newer than the running one. read_manifest checks the whole manifest first:
 * the version, the optional notes and pub_date, and the platforms object. Only after that does it
 * compare versions, so a malformed manifest fails even when it announces nothing newer. The
 * platform entry is looked up only when the release is newer. The small helpers split text on dots
 * and order identifiers for parse_semver and compare_semver, and is_blank decodes UTF-8 to test
 * for white space.
 */
#include "app/update_manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>

namespace vorn {

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_ident(std::string_view s) {
  return !s.empty() &&
         s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
             std::string_view::npos;
}

// Leading zeros are rejected ("07" fails, "0" passes), and a value past uint64 fails through
// from_chars' out-of-range error.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Always yields at least one piece: "a..b" gives "a", "", "b", and "" gives one empty piece, which
// is_ident then rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// Numeric identifiers sort before alphanumeric ones, and alphanumerics compare bytewise. For
// example, "9" against "10": both are numeric, and length 1 < 2 gives -1.
int compare_ident(std::string_view a, std::string_view b) {
  bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  if (na != nb) return na ? -1 : 1;
  return a.compare(b);
}

// One code point of UTF-8 at the front of `s`, or nullopt for a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view& s) {
  // Precondition: `s` is not empty; is_blank only calls this inside its non-empty loop.
  auto b = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A continuation
  // byte or 0xF8 and above gives 0, hence nullopt.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || static_cast<int>(s.size()) < len) return std::nullopt;
  // `0x7f >> len` keeps the lead byte's payload bits: 0x1f for 2 bytes, 0x0f for 3, 0x07 for 4.
  char32_t c = len == 1 ? b : b & (0x7f >> len);
  for (int i = 1; i < len; ++i) {
    auto cont = static_cast<unsigned char>(s[i]);
    if ((cont >> 6) != 2) return std::nullopt;
    c = (c << 6) | (cont & 0x3f);
  }
  s.remove_prefix(len);
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(fmt::format("`{}` n'est pas un texte", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string_view update_platform_key() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform key for this target"
#endif
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // '+' is cut before '-' is searched, so in "1.0.0+build-7" the dash inside the metadata is not
  // taken as a pre-release. The metadata is validated, then dropped.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!is_ident(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric pre-release identifier may not start with zero ("01" fails), while "0" and the
      // alphanumeric "0a" pass.
      if (!is_ident(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto ma = number(core[0]), mi = number(core[1]), pa = number(core[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its own pre-releases, so 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_ident(a.pre[i], b.pre[i])) return c < 0 ? -1 : 1;
  if (a.pre.size() == b.pre.size()) return 0;
  // When every shared identifier is equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<std::optional<UpdateInfo>> read_manifest(std::string_view body, std::string_view current,
                                                     std::string_view platform) {
  using nlohmann::json;
  json m = json::parse(body, nullptr, false);
  // With exceptions off, invalid JSON yields a discarded value instead of throwing.
  if (m.is_discarded()) return fail("manifeste illisible : JSON invalide");
  if (!m.is_object()) return fail("manifeste illisible : un objet JSON est attendu");
  auto bad = [](std::string why) { return fail("manifeste illisible : " + why); };

  auto version = m.find("version");
  if (version == m.end() || !version->is_string()) return bad("`version` manquante");
  UpdateInfo r;
  r.version = version->get<std::string>();
  auto announced = parse_semver(r.version);
  if (!announced) return bad(fmt::format("version « {} » invalide", r.version));
  auto running = parse_semver(current);
  // No "manifeste illisible" prefix here, since the running version is not part of the manifest.
  if (!running) return fail(fmt::format("version courante « {} » invalide", current));
  auto notes = optional_text(m, "notes");
  if (!notes) return bad(notes.error());
  auto date = optional_text(m, "pub_date");
  if (!date) return bad(date.error());
  auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) return bad("`platforms` manquant");
  // Equal or older gives "no update". Every manifest field above has already been checked, but a
  // missing platform entry only matters for a newer release.
  if (compare_semver(*announced, *running) <= 0) return std::optional<UpdateInfo>();

  auto entry = platforms->find(platform);
  if (entry == platforms->end()) return bad(fmt::format("aucun paquet pour « {} »", platform));
  if (!entry->is_object()) return bad(fmt::format("entrée « {} » invalide", platform));
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string())
    return bad(fmt::format("entrée « {} » sans `url` ou `signature`", platform));
  r.notes = std::move(*notes);
  r.pub_date = std::move(*date);
  r.url = url->get<std::string>();
  r.signature = sig->get<std::string>();
  return std::optional<UpdateInfo>(std::move(r));
}

// Empty text is blank, and malformed UTF-8 counts as not blank.
bool is_blank(std::string_view s) {
  while (!s.empty()) {
    auto c = next_code_point(s);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

}  // namespace vorn
