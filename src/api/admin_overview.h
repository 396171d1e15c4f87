#pragma once
// The Application API's node, user and server lists of one panel, read at the same time.
#include "api/panel_client.h"
#include "api/request.h"
#include "util/http.h"
#include "util/result.h"

namespace vorn {

// Readers of the three lists' pages (nodes, users, servers), each appending to its own list.
struct AdminReaders {
  PageReader nodes;
  PageReader users;
  PageReader servers;
};

// Reads the three lists whole (100 a page) with a client built on the admin key; a page that names one key
// twice in an object is unreadable. The first failure, in the
// order nodes, users, servers, ends everything: the other lists' requests are cancelled, and what the
// readers collected is to be dropped.
Task<Result<void>> fetch_admin_overview(const ApiClient& c, AdminReaders readers);

}  // namespace vorn
