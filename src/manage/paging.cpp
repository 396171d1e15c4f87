/*
 * Walks a paged list of the client API, reading each page strictly through the JsonIn readers.
 * read_page decodes one body, passes each item's attributes to the caller's reader and returns the
 * page count from meta. fetch_all_pages requests pages 1, 2 and so on, and stops once the page
 * number reaches the latest page's count, capped by kMaxPages.
 */
#include "manage/paging.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <limits>

namespace vorn {

namespace {

// This is the upper bound on pages walked, whatever total_pages says.
constexpr std::uint32_t kMaxPages = 100;

}  // namespace

std::uint32_t read_page_meta(JsonIn& in) {
  Meta meta;
  read_struct(in, "Meta", {{"pagination", false, [&](JsonIn& p) {
                              read_struct(p, "Pagination",
                                          {{"total_pages", false, [&](JsonIn& t) {
                                              // unsigned_int is given the u32 maximum as its
                                              // bound, and the cast then narrows the value to the
                                              // field's type.
                                              meta.pagination.total_pages =
                                                  static_cast<std::uint32_t>(t.unsigned_int(
                                                      std::numeric_limits<std::uint32_t>::max(), "u32"));
                                            }}});
                            }}});
  return meta.pagination.total_pages;
}

Result<std::uint32_t> read_page(std::string_view body, const ElementReader& read) {
  // total stays 0 when meta is absent, and fetch_all_pages treats that as a single page.
  std::uint32_t total = 0;
  auto item = [&](JsonIn& in) {
    read_struct(in, "Item", {{"attributes", true, [&](JsonIn& a) { read(a); }}});
  };
  auto r = read_json_text(body, [&](JsonIn& in) {
    read_struct(in, "Page",
                {{"data", true, [&](JsonIn& d) { read_seq(d, [&] { item(d); }); }},
                 {"meta", false, [&](JsonIn& m) { total = read_page_meta(m); }}});
  });
  if (!r) return std::move(r).take_error();
  return total;
}

Task<Result<void>> fetch_all_pages(const ApiClient& c, std::string list_url, std::uint32_t page_size,
                                   QueryPairs extra, ElementReader read) {
  for (std::uint32_t page = 1;; ++page) {
    QueryPairs q;
    q.emplace_back("page", std::to_string(page));
    q.emplace_back("per_page", std::to_string(page_size));
    // The pairs in extra come after page and per_page in the query, in their given order.
    q.insert(q.end(), extra.begin(), extra.end());
    auto r = co_await send_default(c, get_request(list_url, std::move(q)));
    if (!r) co_return std::move(r).take_error();
    if (r->body_error) co_return unreadable(*r->body_error);
    auto total = read_page(r->body, read);
    // The decoder's own account of the fault stays out of the message, as for every unreadable reply.
    if (!total) co_return unreadable(kDecodeError);
    // Every page says anew how many there are; a walk stops at 100 whatever they say.
    std::uint32_t last = *total == 0 ? 1 : std::min(*total, kMaxPages);
    // With total 3 the walk stops after page 3, with total 0 last is 1 and it stops after page 1,
    // and with total 500 it stops after page 100.
    if (page >= last) co_return Result<void>{};
  }
}

}  // namespace vorn
