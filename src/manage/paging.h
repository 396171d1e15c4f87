#pragma once
// Paged lists of the client API read strictly: the reply is one `Page` ({"data": [items], "meta": {...}}),
// each item {"attributes": record}. Every record may also come as an array of its values in field order,
// a listed key given twice or a null where a record is expected refuses the whole reply, and nothing but
// white space may follow the value.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "api/request.h"
#include "util/json_read.h"

namespace vorn {

// Reads one element record (the `attributes` of an item) with the cursor on it, keeping what it read.
using ElementReader = std::function<void(JsonIn&)>;

// The page count of a `meta` value at the cursor (0 when `pagination` or `total_pages` is absent).
std::uint32_t read_page_meta(JsonIn& in);

// Reads one page's body, handing each element to `read`; answers the page count, or the decoding
// description of a refused body.
Result<std::uint32_t> read_page(std::string_view body, const ElementReader& read);

// Every element of a list, page after page: query `page`, `per_page`, then `extra`; sent with the default
// wording. The walk follows the page count of the latest page (one page when it says 0, never beyond 100).
// A failed page ends the walk with its message; what `read` kept by then is to be dropped.
Task<Result<void>> fetch_all_pages(const ApiClient& c, std::string list_url, std::uint32_t page_size,
                                   QueryPairs extra, ElementReader read);

}  // namespace vorn
