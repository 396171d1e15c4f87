/*
 * Checks and sends a node's allocation requests to the panel's application API. The address and
 * ports text are checked locally before any request, so a bad entry fails with a French message
 * and nothing is posted. The listing reads every page with read_allocation into one vector, then
 * sorts it by IP and port before writing the JSON array. Creation trims the address and alias and
 * reduces the ports text to distinct "port" or "first-last" strings, all posted in one body.
 * Deletion is a bare DELETE on the allocation's path.
 */
#include "admin/allocations.h"

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>

#include "admin/request.h"
#include "api/request.h"
#include "util/text.h"

namespace vorn {

namespace {

// kMaxRange caps each range entry; kMaxPorts caps the sum over all entries, which is counted
// before repeats are dropped.
constexpr std::size_t kMaxRange = 1000;
constexpr std::size_t kMaxPorts = 5000;

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool hex(char c) {
  return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four numbers of 0 to 255, one to three digits, none with a leading zero.
bool is_ipv4(std::string_view s) {
  // Each pass reads one number and the dot after it, and parts counts the numbers read, so a fifth
  // part or a trailing dot is refused.
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < s.size() && digit(s[i])) ++i;
    std::size_t len = i - start;
    // Example: "01" fails on the leading zero, "1000" on length, "256" on the value check below; a
    // lone "0" is allowed, and three digits cannot overflow value.
    if (len == 0 || len > 3 || (len > 1 && s[start] == '0')) return false;
    int value = 0;
    for (std::size_t k = start; k < i; ++k) value = value * 10 + (s[k] - '0');
    if (value > 255) return false;
    ++parts;
    // Reaching the end is only valid after exactly four numbers, so "1.2.3" is refused.
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// Eight groups of one to four hex digits, or fewer with one "::" standing for the missing ones; the last
// two groups may be written as a dotted IPv4 address.
bool is_ipv6(std::string_view s) {
  // A second "::" refuses the text; ":::" counts, because the search from gap + 1 finds another
  // "::" at offset 1.
  std::size_t gap = s.find("::");
  if (gap != std::string_view::npos && s.find("::", gap + 1) != std::string_view::npos) return false;
  // The groups of one side of the gap; answers how many 16-bit groups it holds, or -1.
  auto count = [](std::string_view side, bool may_end_in_v4) -> int {
    // An empty side, as in "::1" or "1::", holds no groups.
    if (side.empty()) return 0;
    int groups = 0;
    std::size_t i = 0;
    while (true) {
      std::size_t end = side.find(':', i);
      // A group runs up to the next colon, or to the end of the side when there is none.
      std::string_view g = side.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
      // Only the last group of a side may be IPv4, and only when it holds a dot; it stands for two
      // groups.
      if (end == std::string_view::npos && may_end_in_v4 && g.find('.') != std::string_view::npos)
        return is_ipv4(g) ? groups + 2 : -1;
      // An empty group means a stray single colon, e.g. the trailing one in "1:2:3:4:5:6:7:",
      // which gives -1.
      if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), hex)) return -1;
      ++groups;
      if (end == std::string_view::npos) return groups;
      i = end + 1;
    }
  };
  if (gap == std::string_view::npos) return count(s, true) == 8;
  int before = count(s.substr(0, gap), false);
  int after = count(s.substr(gap + 2), true);
  // With "::" at most seven groups may be written, so the gap stands for at least one: "::" gives
  // 0 + 0 and passes, while "1:2:3:4::5:6:7:8" gives 8 and fails.
  return before >= 0 && after >= 0 && before + after <= 7;
}

// Tabs and carriage returns are not separators; they stay inside a piece.
bool separator(char c) {
  return c == '\n' || c == ' ' || c == ',' || c == ';';
}

// A one-port range becomes the bare number, so "25565-25565" and "25565" give the same entry and
// count as a repeat.
std::string entry_text(std::uint16_t first, std::uint16_t last) {
  return first == last ? std::to_string(first) : fmt::format("{}-{}", first, last);
}

}  // namespace

bool is_ip_address(std::string_view text) {
  return is_ipv4(text) || is_ipv6(text);
}

Result<std::uint16_t> parse_port(std::string_view half, std::string_view piece) {
  std::string_view t = trim_white_space(half);
  // A leading "+" is dropped here, since std::from_chars does not accept a sign on an unsigned
  // type.
  std::string_view digits = !t.empty() && t.front() == '+' ? t.substr(1) : t;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Empty text, trailing characters such as "80a", text not starting with a digit, and numbers too
  // large for 32 bits all give the "not a port" message.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !digit(digits.front()))
    return fail(fmt::format("« {} » n'est pas un port", piece));
  // The range check comes after parsing, so "99999" or "80" gets the range message instead of "not
  // a port".
  if (n < 1024 || n > 65535) return fail(fmt::format("Le port {} doit être entre 1024 et 65535", n));
  return static_cast<std::uint16_t>(n);
}

Result<std::vector<std::string>> read_port_list(std::string_view text) {
  std::vector<std::string> list;
  std::set<std::string> seen;
  std::size_t total = 0;
  std::size_t i = 0;
  // The loop runs up to i == size inclusive so the last piece, which has no separator after it, is
  // read; runs of separators give empty pieces that are skipped.
  while (i <= text.size()) {
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) ++end;
    std::string_view piece = trim_white_space(text.substr(i, end - i));
    i = end + 1;
    if (piece.empty()) continue;
    // Only the first dash splits: in "1-2-3" the second half "2-3" is refused by parse_port.
    std::size_t dash = piece.find('-');
    auto first = parse_port(dash == std::string_view::npos ? piece : piece.substr(0, dash), piece);
    if (!first) return std::move(first).take_error();
    auto last = dash == std::string_view::npos ? first : parse_port(piece.substr(dash + 1), piece);
    if (!last) return std::move(last).take_error();
    if (*first > *last) return fail(fmt::format("Plage « {} » à l'envers", piece));
    // Example: "25570-25580" counts 25580 - 25570 + 1 = 11 ports.
    std::size_t count = std::size_t(*last) - *first + 1;
    if (count > kMaxRange) return fail(fmt::format("Plage « {} » trop grande (1000 ports au plus)", piece));
    total += count;
    // Repeats are added before they are dropped below, so "25565, 25565" counts 2 toward the cap.
    if (total > kMaxPorts) return fail(fmt::format("Trop de ports en une fois ({} au plus)", kMaxPorts));
    std::string entry = entry_text(*first, *last);
    // The set keys on the written entry, so a repeat keeps its first position, while overlapping
    // entries such as "25565-25570" and "25566" are both kept.
    if (seen.insert(entry).second) list.push_back(std::move(entry));
  }
  // Blank text or separators alone end here.
  if (list.empty()) return fail("Indique au moins un port (ex. 25565 ou 25570-25580)");
  return list;
}

void sort_admin_allocations(std::vector<AllocationAttrs>& list) {
  std::stable_sort(list.begin(), list.end(), [](const AllocationAttrs& a, const AllocationAttrs& b) {
    if (int c = a.ip.compare(b.ip); c != 0) return c < 0;
    return a.port < b.port;
  });
}

Task<Result<std::string>> admin_allocations(const ApiClient& c, std::uint64_t node_id) {
  std::vector<AllocationAttrs> list;
  // Each page's items are appended to list; an item that read_allocation refuses makes the
  // callback return its error.
  auto read = [&list](const nlohmann::json& data) {
    return for_each_item(data, [&list](const nlohmann::json& attrs) -> Result<void> {
      auto a = read_allocation(attrs);
      if (!a) return std::move(a).take_error();
      list.push_back(std::move(a).value());
      return {};
    });
  };
  std::string url = application_url(c, fmt::format("/nodes/{}/allocations", node_id));
  auto fetched = co_await fetch_pages(c, std::move(url), {}, 100, read, KeyRule::Unique);
  if (!fetched) co_return std::move(fetched).take_error();
  // Sorting only after all pages are in keeps the answer's order independent of the paging.
  sort_admin_allocations(list);
  co_return json_array_of(list, admin_allocation_json);
}

Task<Result<void>> admin_allocations_create(const ApiClient& c, std::uint64_t node_id, std::string_view ip,
                                            std::string_view ports, std::string_view alias) {
  // The trimmed text is both the one checked and the one sent.
  std::string address(trim_white_space(ip));
  if (!is_ip_address(address)) co_return fail(fmt::format("« {} » n'est pas une adresse IP", address));
  auto list = read_port_list(ports);
  if (!list) co_return std::move(list).take_error();
  std::string name(trim_white_space(alias));
  // The alias is limited to 191 bytes with no white space; a blank alias passes and is left out of
  // the body.
  if (name.size() > 191 || has_white_space(name)) co_return fail("Alias invalide (nom d'hôte sans espace)");
  // "ports" is the array of entry strings, e.g. ["25565", "25570-25580"].
  nlohmann::json body{{"ip", address}, {"ports", *list}};
  if (!name.empty()) body["alias"] = name;
  std::string url = application_url(c, fmt::format("/nodes/{}/allocations", node_id));
  auto sent = co_await send_admin(c, json_request("POST", std::move(url), body));
  if (!sent) co_return std::move(sent).take_error();
  co_return Result<void>{};
}

Task<Result<void>> admin_allocation_delete(const ApiClient& c, std::uint64_t node_id,
                                           std::uint64_t allocation_id) {
  // The request has no body; only its method and URL are set.
  http::Request req;
  req.method = "DELETE";
  req.url = application_url(c, fmt::format("/nodes/{}/allocations/{}", node_id, allocation_id));
  auto sent = co_await send_admin(c, std::move(req));
  if (!sent) co_return std::move(sent).take_error();
  co_return Result<void>{};
}

}  // namespace vorn
