#pragma once
// Replies whose records are read by structure: a record there refuses a key given twice and may come as an
// array of its values, which a parsed tree would hide. These helpers keep the reply's text and hand out the
// text of one member or element, so that a lenient reader can pick its way to a record and a strict reader
// can then read that record alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

// Sends with management's wording and answers the body, once it is known to hold one JSON value;
// "Réponse illisible : {e}" otherwise (an empty body included).
Task<Result<std::string>> manage_request_text(const ApiClient& c, http::Request req);

// The text of the member `key` of the object written in `text` (the last one when the key repeats, as a
// parsed tree would keep), or nullopt when `text` is not an object or has no such member.
std::optional<std::string_view> member_text(std::string_view text, std::string_view key);

// The texts of the elements of the array written in `text`, in order; empty when it is not an array.
std::vector<std::string_view> element_texts(std::string_view text);

}  // namespace vorn
