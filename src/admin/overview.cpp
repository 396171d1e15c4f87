/*
 * Turns the panel's node, user and server pages into records and writes them as one JSON object.
 * admin_overview hands fetch_admin_overview three reader lambdas that append into one AdminLists
 * held in its own frame, and writes the object only after that await has returned successfully.
 * read_items is the shared loop: each item's attributes go through the given record reader and the
 * record is appended in page order.
 */
#include "admin/overview.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "api/admin_overview.h"
#include "api/request.h"

namespace vorn {

namespace {

template <class T, class Read>
Result<void> read_items(const nlohmann::json& data, std::vector<T>& out, Read read) {
  // A refused record's error is returned from the callback, which leaves the error to
  // for_each_item.
  return for_each_item(data, [&](const nlohmann::json& attrs) -> Result<void> {
    auto record = read(attrs);
    if (!record) return std::move(record).take_error();
    out.push_back(std::move(record).value());
    return {};
  });
}

}  // namespace

Result<void> read_node_items(const nlohmann::json& data, std::vector<NodeAttrs>& out) {
  return read_items(data, out, read_node);
}

Result<void> read_user_items(const nlohmann::json& data, std::vector<UserAttrs>& out) {
  return read_items(data, out, read_user);
}

Result<void> read_admin_server_items(const nlohmann::json& data, std::vector<AdminServerAttrs>& out) {
  return read_items(data, out, read_admin_server);
}

std::string admin_overview_json(const AdminLists& lists) {
  // Built by concatenation, so the keys keep this order and each list is its own json_array_of
  // output.
  std::string out = "{\"nodes\":";
  out += json_array_of(lists.nodes, admin_node_json);
  out += ",\"users\":";
  out += json_array_of(lists.users, admin_user_json);
  out += ",\"servers\":";
  out += json_array_of(lists.servers, admin_server_json);
  out += '}';
  return out;
}

Task<Result<std::string>> admin_overview(const ApiClient& c) {
  AdminLists lists;
  // The lambdas capture lists by reference, and it lives in the coroutine frame across the await
  // below.
  AdminReaders readers{
      [&lists](const nlohmann::json& data) { return read_node_items(data, lists.nodes); },
      [&lists](const nlohmann::json& data) { return read_user_items(data, lists.users); },
      [&lists](const nlohmann::json& data) { return read_admin_server_items(data, lists.servers); },
  };
  auto fetched = co_await fetch_admin_overview(c, std::move(readers));
  if (!fetched) co_return std::move(fetched).take_error();
  co_return admin_overview_json(lists);
}

}  // namespace vorn
