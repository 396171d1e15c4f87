/*
 * Keeps a reply as text and cuts out the exact text of one member or element, so that a strict
 * reader can later read just that piece. Both walkers pass over the text once with JsonIn,
 * recording the byte offset before and after skipping each value.
 */
#include "manage/reply_text.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/request.h"
#include "manage/request.h"
#include "util/json_read.h"

namespace vorn {

Task<Result<std::string>> manage_request_text(const ApiClient& c, http::Request req) {
  auto r = co_await send_request(c, std::move(req), kManageRefused, kManageNotFound);
  if (!r) co_return std::move(r).take_error();
  if (auto parsed = read_json(*r); !parsed) co_return std::move(parsed).take_error();
  co_return std::move(r->body);
}

std::optional<std::string_view> member_text(std::string_view text, std::string_view key) {
  std::optional<std::string_view> found;
  auto walked = read_json_text(text, [&](JsonIn& in) {
    // A top-level value that is not an object is skipped whole, so the text is still checked as
    // JSON while found stays empty.
    if (in.peek() != JsonIn::Token::Map) return in.skip();
    read_map(in, [&](const std::string& name) {
      std::size_t start = in.offset();
      in.skip();
      // A later duplicate overwrites found, so the last occurrence of the key wins.
      if (name == key) found = text.substr(start, in.offset() - start);
    });
  });
  if (!walked) return std::nullopt;
  return found;
}

std::vector<std::string_view> element_texts(std::string_view text) {
  std::vector<std::string_view> out;
  auto walked = read_json_text(text, [&](JsonIn& in) {
    if (in.peek() != JsonIn::Token::Seq) return in.skip();
    read_seq(in, [&] {
      std::size_t start = in.offset();
      in.skip();
      out.push_back(text.substr(start, in.offset() - start));
    });
  });
  // Text that fails to read yields no elements at all, even those cut out before the fault.
  if (!walked) out.clear();
  return out;
}

}  // namespace vorn
