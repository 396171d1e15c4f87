#pragma once
// The admin overview: a panel's nodes, users and servers, read whole and answered in one object.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

#include "admin/records.h"
#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

struct AdminLists {
  std::vector<NodeAttrs> nodes;
  std::vector<UserAttrs> users;
  std::vector<AdminServerAttrs> servers;
};

// Readers of one page's `data` array, appending each item's record; one refused record refuses the page.
Result<void> read_node_items(const nlohmann::json& data, std::vector<NodeAttrs>& out);
Result<void> read_user_items(const nlohmann::json& data, std::vector<UserAttrs>& out);
Result<void> read_admin_server_items(const nlohmann::json& data, std::vector<AdminServerAttrs>& out);

// {"nodes":[...],"users":[...],"servers":[...]}, each list in the panel's order.
std::string admin_overview_json(const AdminLists& lists);

// The three lists read at the same time; the first failure (nodes, users, servers) is the answer.
Task<Result<std::string>> admin_overview(const ApiClient& c);

}  // namespace vorn
