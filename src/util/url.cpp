/*
 * Parses text into a `WebUrl` for the schemes http, https, ws, wss and ftp, in the manner of the
 * URL standard. It drops the characters the standard ignores, reads the scheme, and splits the
 * rest into user information, host, port, fragment, query and path. Each part is percent-encoded
 * with its own set. `parse_host` handles bracketed IPv6 (`parse_ipv6`, then `serialize_ipv6`),
 * non-ASCII names through libidn2, and names ending in a number as IPv4. `href` joins the parsed
 * fields back into text.
 */
#include "util/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/text.h"

namespace vorn {

namespace {

bool alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
int hexval(char c) {
  if (digit(c)) return c - '0';
  c = lower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

// A '%' not followed by two hex digits is copied unchanged. For example, "a%2Eb" gives "a.b" and
// "a%zz" stays "a%zz".
std::string percent_decode(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      r += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// IPv6 address text (without brackets) to its eight pieces, by the URL standard's parser.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // The piece index where "::" stands, or -1 while none has been seen; a second "::" fails at the
  // colon check in the loop.
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // A leading ':' must be part of "::"; it counts as one piece, and `compress` points just after
    // it.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    // A piece is at most four hex digits. A fifth digit is neither '.' nor ':' and fails in the
    // last branch.
    while (length < 4 && hexval(at(p)) >= 0) {
      value = value * 16 + hexval(at(p));
      ++p;
      ++length;
    }
    // A '.' after the digits means they began an embedded IPv4 tail. The digits are re-read as
    // decimal octets, which need two free pieces, so `piece` may be at most 6.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!digit(at(p))) return std::nullopt;
        while (digit(at(p))) {
          int n = at(p) - '0';
          // A leading zero followed by another digit fails, so "01" is refused while a single "0"
          // is accepted.
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      // The pieces were already advanced by the octets, so the store after the branch is skipped.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' at the very end fails.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end of the array, leaving zeros in their place.
    // For example, "1::2" has a = [1,2,0,…] with `piece` 2 and `compress` 1; one swap gives
    // [1,0,0,0,0,0,0,2].
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The longest run of two or more zero pieces (the first of equal runs) becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the zeros of the compressed run, which ends at the next nonzero piece. For example,
    // [1,0,0,0,0,0,0,2] gives "[1::2]", and [0,…,0,1] gives "[::1]".
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // Lower-case hex without leading zeros; four digits and the terminator fit in `buf`.
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// One IPv4 number part: decimal, 0x hexadecimal or 0-prefixed octal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone and "0" alone both give 0. A digit 8 or 9 after a leading 0 fails as octal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hexval(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * radix + d;
    // The value returned early is already larger than any bound checked in `parse_ipv4`, so the
    // part is still refused, and further digits cannot overflow the 64 bits.
    if (v > 0xFFFFFFFFull * 256) return v;  // already too large; stop growing
  }
  return v;
}

// The labels of a host between its dots.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running to `host.size()` pushes the last label too, so "a..b" has an empty middle label and a
  // trailing dot gives an empty last label.
  for (std::size_t i = 0; i <= host.size(); ++i)
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // One trailing dot is ignored; a host made only of an empty label is not numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Besides all-decimal labels, "0x" followed by hex digits counts, including a bare "0x". A host
  // such as "example.123" is then handed to `parse_ipv4`.
  if (!last.empty() && std::all_of(last.begin(), last.end(), digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hexval(c) >= 0; });
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // One trailing empty label is dropped; an empty label anywhere else fails in `ipv4_number`.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return std::nullopt;
  std::uint64_t v = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// A special URL's host, as the URL standard serialises it.
std::optional<std::string> parse_host(std::string_view in) {
  if (in.empty()) return std::nullopt;
  if (in.front() == '[') {
    if (in.back() != ']') return std::nullopt;
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return std::nullopt;
    return serialize_ipv6(*a);
  }
  // Percent-escapes are decoded before the ASCII test; ASCII hosts are only lower-cased.
  std::string decoded = percent_decode(in);
  bool ascii = std::all_of(decoded.begin(), decoded.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string host;
  if (ascii) {
    for (char c : decoded) host += lower(c);
  } else {
    char* out = nullptr;
    // Non-ASCII names are NFC-normalised and converted with nontransitional processing; any
    // libidn2 error makes the host invalid.
    if (idn2_to_ascii_8z(decoded.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
      return std::nullopt;
    host = out;
    idn2_free(out);
  }
  if (host.empty()) return std::nullopt;
  // These checks run on the result of the conversion, so a converted name with a forbidden byte is
  // refused too.
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
  // A name whose last label is numeric must be a valid IPv4 address, or the whole host fails.
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  // Compared after lower-casing, so ".%2E" and "%2E%2e" count as well.
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Percent-encodes the bytes of `s` that are in the set: C0 controls, bytes above 0x7E and `extra`.
void percent_encode(std::string_view s, std::string_view extra, std::string& out) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // Bytes outside 0x20–0x7E (0x7F included) are always encoded; each set below only adds
    // printable characters.
    if (c < 0x20 || c > 0x7E || extra.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";
constexpr std::string_view kQuerySet = " \"#<>'";
constexpr std::string_view kFragmentSet = " \"<>`";

}  // namespace

std::string WebUrl::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::variant<WebUrl, UrlFault> parse_web_url(std::string_view text) {
  // Unicode white space is trimmed only from valid UTF-8; other text relies on the ASCII-range
  // trim that follows.
  std::string t(valid_utf8(text) ? trim_white_space(text) : text);
  // What the URL standard ignores: C0 controls and spaces at both ends, tabs and line breaks anywhere.
  std::size_t b = 0, e = t.size();
  while (b < e && static_cast<unsigned char>(t[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(t[e - 1]) <= 0x20) --e;
  std::string in;
  for (std::size_t i = b; i < e; ++i)
    if (t[i] != '\t' && t[i] != '\n' && t[i] != '\r') in += t[i];

  // Scheme.
  if (in.empty() || !alpha(in[0])) return UrlFault::Invalid;
  std::size_t i = 0;
  while (i < in.size() && (alpha(in[i]) || digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i == in.size() || in[i] != ':') return UrlFault::Invalid;
  WebUrl url;
  for (std::size_t k = 0; k < i; ++k) url.scheme += lower(in[k]);
  int default_port = url.scheme == "http" || url.scheme == "ws"     ? 80
                     : url.scheme == "https" || url.scheme == "wss" ? 443
                     : url.scheme == "ftp"                          ? 21
                                                                    : -1;
  // Any other scheme gives NotWeb, kept apart from malformed text.
  if (default_port < 0) return UrlFault::NotWeb;
  std::string_view rest = std::string_view(in).substr(i + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);

  std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);

  // The last '@' of the authority ends the user information.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto colon = info.find(':');
    percent_encode(info.substr(0, colon), kUserinfoSet, url.username);
    // Only the first ':' divides the username from the password.
    if (colon != std::string_view::npos) percent_encode(info.substr(colon + 1), kUserinfoSet, url.password);
  }

  std::string_view host_text = authority, port_text;
  bool has_port = false;
  // In a bracketed host, the text after ']' must be empty or start the port with ':'.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return UrlFault::Invalid;
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return UrlFault::Invalid;
      port_text = after.substr(1);
      has_port = true;
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    has_port = true;
  }
  auto host = parse_host(host_text);
  if (!host) return UrlFault::Invalid;
  url.host = std::move(*host);
  // A ':' with nothing after it sets no port. Leading zeros are dropped before the five-digit
  // limit, so "00080" is read as 80.
  if (has_port && !port_text.empty()) {
    if (!std::all_of(port_text.begin(), port_text.end(), digit)) return UrlFault::Invalid;
    std::size_t k = 0;
    while (k + 1 < port_text.size() && port_text[k] == '0') ++k;
    if (port_text.size() - k > 5) return UrlFault::Invalid;
    long port = std::strtol(std::string(port_text.substr(k)).c_str(), nullptr, 10);
    if (port > 65535) return UrlFault::Invalid;
    // A port equal to the scheme's default is not stored, so `href` omits it.
    if (port != default_port) url.port = static_cast<std::uint16_t>(port);
  }

  // Fragment, then query, then the path before them.
  if (auto hash = tail.find('#'); hash != std::string_view::npos) {
    url.fragment.emplace();
    percent_encode(tail.substr(hash + 1), kFragmentSet, *url.fragment);
    tail = tail.substr(0, hash);
  }
  if (auto q = tail.find('?'); q != std::string_view::npos) {
    url.query.emplace();
    percent_encode(tail.substr(q + 1), kQuerySet, *url.query);
    tail = tail.substr(0, q);
  }

  // Path: segments split on '/' or '\', dot segments resolved, percent-encoded.
  std::vector<std::string> path;
  if (!tail.empty()) tail.remove_prefix(1);
  std::size_t start = 0;
  for (std::size_t k = 0; k <= tail.size(); ++k) {
    bool at_end = k == tail.size();
    if (!at_end && tail[k] != '/' && tail[k] != '\\') continue;
    std::string_view seg = tail.substr(start, k - start);
    start = k + 1;
    // ".." removes the last segment, and at the end leaves an empty one so the path ends in '/'.
    // For example, "/a/b/.." gives "/a/".
    if (double_dot(seg)) {
      if (!path.empty()) path.pop_back();
      if (at_end) path.emplace_back();
    } else if (single_dot(seg)) {
      if (at_end) path.emplace_back();
    } else {
      std::string enc;
      percent_encode(seg, kPathSet, enc);
      path.push_back(std::move(enc));
    }
  }
  for (auto& s : path) url.path += "/" + s;
  if (path.empty()) url.path = "/";
  return url;
}

}  // namespace vorn
