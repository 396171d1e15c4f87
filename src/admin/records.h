#pragma once
// The Application API's records (servers, nodes, users, allocations), their strict readers and the page's
// compact camelCase summaries of them.
//
// Reading rules shared by every record here: a record is an object; keys the record does not name are
// ignored; a key that is present holds a value of its type (never null, no fraction or exponent for an
// integer, no sign for an unsigned one); the default applies only to an absent key. A refused record is a
// failure whose text describes the fault; a page holding one is unreadable as a whole.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "util/result.h"

namespace vorn {

struct AdminServerAttrs {
  std::uint64_t id = 0;
  std::string identifier;  // empty when absent
  std::string name;
  std::uint64_t user = 0;
  std::uint64_t node = 0;
  bool suspended = false;
  Limits limits;  // memory and disk in MB, cpu in percent
};

struct AllocatedResources {
  std::uint64_t memory = 0;
  std::uint64_t disk = 0;
};

struct NodeAttrs {
  std::uint64_t id = 0;
  std::string name;
  std::string fqdn;
  std::string scheme;
  std::uint64_t memory = 0;
  std::int64_t memory_overallocate = 0;  // a percentage; below 0 means unlimited
  std::uint64_t disk = 0;
  std::int64_t disk_overallocate = 0;
  bool maintenance_mode = false;
  AllocatedResources allocated_resources;
};

struct UserAttrs {
  std::uint64_t id = 0;
  std::string username;
  std::string email;
  std::string first_name;
  std::string last_name;
  bool root_admin = false;
  bool two_factor = false;  // the panel's `2fa`
};

struct AllocationAttrs {
  std::uint64_t id = 0;
  std::string ip;
  std::optional<std::string> alias;
  std::uint16_t port = 0;
  bool assigned = false;
};

Result<AdminServerAttrs> read_admin_server(const nlohmann::json& v);
Result<NodeAttrs> read_node(const nlohmann::json& v);
Result<UserAttrs> read_user(const nlohmann::json& v);
// Also accepted as an array of the values in declared order, of which `assigned` may be left off.
Result<AllocationAttrs> read_allocation(const nlohmann::json& v);

// The record of a single-object reply: its `attributes` member (null when the reply is no object or lacks
// it, which refuses the record).
Result<AdminServerAttrs> admin_server_from_reply(const nlohmann::json& reply);

// `first_name`, a space and `last_name`, trimmed of white space at both ends.
std::string full_name(const UserAttrs& u);

// The summaries, each appended to `out` as one compact object.
// {id, identifier, name, userId, nodeId, suspended, memoryMb, diskMb}
void admin_server_json(const AdminServerAttrs& s, std::string& out);
// {id, name, fqdn, scheme, memoryMb, memoryAllocatedMb, memoryOverallocate, diskMb, diskAllocatedMb,
//  diskOverallocate, maintenance}
void admin_node_json(const NodeAttrs& n, std::string& out);
// {id, username, email, name, rootAdmin, twoFactor}
void admin_user_json(const UserAttrs& u, std::string& out);
// {id, ip, alias (null when none), port, assigned}
void admin_allocation_json(const AllocationAttrs& a, std::string& out);

// A JSON array of summaries written by `write`.
template <class T, class W>
std::string json_array_of(const std::vector<T>& items, W&& write) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(items[i], out);
  }
  out += ']';
  return out;
}

}  // namespace vorn
