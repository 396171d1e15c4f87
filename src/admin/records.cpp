/*
 * Reads the panel's server, node, user and allocation attributes into records and writes them back
 * as compact JSON objects with camelCase keys. Members holds the shared rules: a missing member
 * keeps the record's starting value unless it is required, while a present member of the wrong
 * type refuses the whole record with kDecodeError. Each read_* chains its checks with &&, so the
 * first refusal skips the rest. The *_json writers append one object to the caller's string, the
 * form json_array_of takes.
 */
#include "admin/records.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "util/text.h"

namespace vorn {

namespace {

using nlohmann::json;

// One record's members, read by the shared rules. Every take_* answers false when the record is refused.
class Members {
 public:
  explicit Members(const json& o) : o_(o) {}

  // required matters only when the key is absent; a present member of another kind refuses even
  // when optional.
  bool u64(const char* key, std::uint64_t& out, bool required = false) const {
    const json* v = find(key);
    if (!v) return !required;
    if (!reply::is_u64(*v)) return false;
    out = v->get<std::uint64_t>();
    return true;
  }
  // Any integer that fits int64 passes, -1 included; an unsigned value above 9223372036854775807
  // is refused rather than wrapping to a negative number.
  bool i64(const char* key, std::int64_t& out) const {
    const json* v = find(key);
    if (!v) return true;
    if (!v->is_number_integer()) return false;
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    out = v->get<std::int64_t>();
    return true;
  }
  bool text(const char* key, std::string& out, bool required = false) const {
    const json* v = find(key);
    if (!v) return !required;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  }
  bool flag(const char* key, bool& out) const {
    const json* v = find(key);
    if (!v) return true;
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
  }
  // Public so readers can reach nested members such as limits or allocated_resources.
  const json* find(const char* key) const {
    auto it = o_.find(key);
    return it == o_.end() ? nullptr : &*it;
  }

 private:
  // A reference: the JSON must outlive the Members, and here each Members lives within the call
  // that received it.
  const json& o_;
};

Error refused() {
  return fail(kDecodeError);
}

}  // namespace

Result<AdminServerAttrs> read_admin_server(const json& v) {
  if (!v.is_object()) return refused();
  Members m(v);
  AdminServerAttrs s;
  bool ok = m.u64("id", s.id, true) && m.text("identifier", s.identifier) && m.text("name", s.name, true) &&
            m.u64("user", s.user) && m.u64("node", s.node) && m.flag("suspended", s.suspended);
  if (!ok) return refused();
  // limits is optional but, when present, must pass read_limits; its error is replaced by the
  // generic refusal.
  if (const json* l = m.find("limits")) {
    auto limits = read_limits(*l);
    if (!limits) return refused();
    s.limits = *limits;
  }
  return s;
}

Result<NodeAttrs> read_node(const json& v) {
  if (!v.is_object()) return refused();
  Members m(v);
  NodeAttrs n;
  bool ok = m.u64("id", n.id, true) && m.text("name", n.name, true) && m.text("fqdn", n.fqdn) &&
            m.text("scheme", n.scheme) && m.u64("memory", n.memory) &&
            m.i64("memory_overallocate", n.memory_overallocate) && m.u64("disk", n.disk) &&
            m.i64("disk_overallocate", n.disk_overallocate) && m.flag("maintenance_mode", n.maintenance_mode);
  if (!ok) return refused();
  // allocated_resources is optional but must be an object; its memory and disk follow the same
  // optional rule.
  if (const json* a = m.find("allocated_resources")) {
    if (!a->is_object()) return refused();
    Members r(*a);
    if (!r.u64("memory", n.allocated_resources.memory) || !r.u64("disk", n.allocated_resources.disk))
      return refused();
  }
  return n;
}

Result<UserAttrs> read_user(const json& v) {
  if (!v.is_object()) return refused();
  Members m(v);
  UserAttrs u;
  bool ok = m.u64("id", u.id, true) && m.text("username", u.username, true) && m.text("email", u.email) &&
            m.text("first_name", u.first_name) && m.text("last_name", u.last_name) &&
            m.flag("root_admin", u.root_admin) && m.flag("2fa", u.two_factor);
  if (!ok) return refused();
  return u;
}

Result<AllocationAttrs> read_allocation(const json& v) {
  AllocationAttrs a;
  const json* id = nullptr;
  const json* ip = nullptr;
  const json* alias = nullptr;
  const json* port = nullptr;
  const json* assigned = nullptr;
  if (v.is_array()) {
    // The values in declared order; only `assigned`, the last, may be left off.
    if (v.size() < 4 || v.size() > 5) return refused();
    id = &v[0];
    ip = &v[1];
    alias = &v[2];
    port = &v[3];
    if (v.size() == 5) assigned = &v[4];
  } else if (v.is_object()) {
    Members m(v);
    id = m.find("id");
    ip = m.find("ip");
    alias = m.find("alias");
    port = m.find("port");
    assigned = m.find("assigned");
  } else {
    return refused();
  }
  // The id is required in both forms.
  if (!id || !reply::is_u64(*id)) return refused();
  a.id = id->get<std::uint64_t>();
  if (ip) {
    if (!ip->is_string()) return refused();
    a.ip = ip->get<std::string>();
  }
  // An absent or null alias leaves a.alias unset, which admin_allocation_json writes as null.
  if (alias && !alias->is_null()) {
    if (!alias->is_string()) return refused();
    a.alias = alias->get<std::string>();
  }
  // The port is required; values above 65535 are refused before narrowing, since 70000 would
  // otherwise become 4464.
  if (!port || !reply::is_u64(*port) || port->get<std::uint64_t>() > 65535) return refused();
  a.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  if (assigned) {
    if (!assigned->is_boolean()) return refused();
    a.assigned = assigned->get<bool>();
  }
  return a;
}

Result<AdminServerAttrs> admin_server_from_reply(const json& reply) {
  // A default json is null, so a reply without attributes is refused by read_admin_server as not
  // an object, with the same error as any other refusal.
  static const json none;
  const json* attrs = &none;
  if (reply.is_object())
    if (auto it = reply.find("attributes"); it != reply.end()) attrs = &*it;
  return read_admin_server(*attrs);
}

std::string full_name(const UserAttrs& u) {
  // Trimming drops the joining space when one part is empty: first name "A" with an empty last
  // name gives "A", and both empty give "".
  return std::string(trim_white_space(u.first_name + " " + u.last_name));
}

void admin_server_json(const AdminServerAttrs& s, std::string& out) {
  nlohmann::ordered_json o;
  o["id"] = s.id;
  o["identifier"] = s.identifier;
  o["name"] = s.name;
  o["userId"] = s.user;
  o["nodeId"] = s.node;
  o["suspended"] = s.suspended;
  // Only memory and disk are written from the limits.
  o["memoryMb"] = s.limits.memory;
  o["diskMb"] = s.limits.disk;
  out += o.dump();
}

void admin_node_json(const NodeAttrs& n, std::string& out) {
  nlohmann::ordered_json o;
  o["id"] = n.id;
  o["name"] = n.name;
  o["fqdn"] = n.fqdn;
  o["scheme"] = n.scheme;
  o["memoryMb"] = n.memory;
  o["memoryAllocatedMb"] = n.allocated_resources.memory;
  o["memoryOverallocate"] = n.memory_overallocate;
  o["diskMb"] = n.disk;
  o["diskAllocatedMb"] = n.allocated_resources.disk;
  o["diskOverallocate"] = n.disk_overallocate;
  o["maintenance"] = n.maintenance_mode;
  out += o.dump();
}

void admin_user_json(const UserAttrs& u, std::string& out) {
  nlohmann::ordered_json o;
  o["id"] = u.id;
  o["username"] = u.username;
  o["email"] = u.email;
  o["name"] = full_name(u);
  o["rootAdmin"] = u.root_admin;
  o["twoFactor"] = u.two_factor;
  out += o.dump();
}

void admin_allocation_json(const AllocationAttrs& a, std::string& out) {
  nlohmann::ordered_json o;
  o["id"] = a.id;
  o["ip"] = a.ip;
  o["alias"] = a.alias ? nlohmann::ordered_json(*a.alias) : nlohmann::ordered_json(nullptr);
  o["port"] = a.port;
  o["assigned"] = a.assigned;
  out += o.dump();
}

}  // namespace vorn
