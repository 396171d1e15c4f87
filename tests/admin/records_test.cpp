// The Application API's records: strict readers (tables of accepted and refused records) and the exact
// summaries the page receives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/overview.h"
#include "admin/records.h"

using namespace vorn;
using nlohmann::json;

namespace {

json parse(const char* text) {
  return json::parse(text);
}

TEST(AdminRecords, ServerDefaultsAndSummary) {
  // Only id and name are required; the unknown "extra" key is ignored, and every other summary
  // field defaults to "", 0 or false.
  auto s = read_admin_server(parse(R"({"id":7,"name":"Lobby","extra":[1,2]})"));
  ASSERT_TRUE(s) << s.error();
  std::string out;
  admin_server_json(*s, out);
  EXPECT_EQ(
      out,
      R"({"id":7,"identifier":"","name":"Lobby","userId":0,"nodeId":0,"suspended":false,"memoryMb":0,"diskMb":0})");

  // The largest u64 id is kept exactly; "user" and "node" become userId and nodeId, limits.memory
  // and limits.disk become memoryMb and diskMb, and non-ASCII text is written unescaped while the
  // quote stays escaped.
  auto full =
      read_admin_server(parse(R"({"id":18446744073709551615,"identifier":"1a2b3c4d","name":"Ünïcode \"q\"",
    "user":3,"node":2,"suspended":true,"limits":{"memory":2048,"disk":10240,"cpu":150,"swap":-1,"io":500}})"));
  ASSERT_TRUE(full) << full.error();
  out.clear();
  admin_server_json(*full, out);
  EXPECT_EQ(
      out,
      R"({"id":18446744073709551615,"identifier":"1a2b3c4d","name":"Ünïcode \"q\"","userId":3,"nodeId":2,)"
      R"("suspended":true,"memoryMb":2048,"diskMb":10240})");
  // cpu is kept in the record although the summary leaves it out.
  EXPECT_EQ(full->limits.cpu, 150u);
}

TEST(AdminRecords, ServerRefusals) {
  // Refused: a missing id or name, an id that is negative, a string or written as a float (1.0 and
  // 1e2 included), an explicit null for any field, a string for a boolean, memory below zero or
  // fractional, an id one past the u64 maximum, and anything that is not an object.
  const char* refused[] = {
      R"({"name":"x"})",
      R"({"id":1})",
      R"({"id":-1,"name":"x"})",
      R"({"id":1.0,"name":"x"})",
      R"({"id":1e2,"name":"x"})",
      R"({"id":"1","name":"x"})",
      R"({"id":1,"name":null})",
      R"({"id":1,"name":"x","identifier":null})",
      R"({"id":1,"name":"x","suspended":"false"})",
      R"({"id":1,"name":"x","user":null})",
      R"({"id":1,"name":"x","limits":null})",
      R"({"id":1,"name":"x","limits":{"memory":null}})",
      R"({"id":1,"name":"x","limits":{"memory":-1}})",
      R"({"id":1,"name":"x","limits":{"memory":1.5}})",
      R"({"id":18446744073709551616,"name":"x"})",
      R"([1,"id","x"])",
      R"(null)",
  };
  for (const char* text : refused) EXPECT_FALSE(read_admin_server(parse(text))) << text;
}

TEST(AdminRecords, ServerFromSingleObjectReply) {
  // admin_server_from_reply reads the record under "attributes"; a bare record, null attributes or
  // a reply that is not an object is refused.
  EXPECT_TRUE(admin_server_from_reply(parse(R"({"object":"server","attributes":{"id":1,"name":"a"}})")));
  for (const char* text :
       {R"({})", R"([])", R"(null)", R"({"id":1,"name":"a"})", R"("text")", R"({"attributes":null})"})
    EXPECT_FALSE(admin_server_from_reply(parse(text))) << text;
}

TEST(AdminRecords, NodeReadAndSummary) {
  // The node summary renames keys: memory to memoryMb, allocated_resources.memory to
  // memoryAllocatedMb, maintenance_mode to maintenance; overallocate values are signed, so -1
  // survives, while location_id and the allocated cpu are left out.
  auto n = read_node(parse(R"({"id":1,"name":"Node A","fqdn":"a.example","scheme":"https","memory":1000,
    "memory_overallocate":-1,"disk":50000,"disk_overallocate":20,"maintenance_mode":true,
    "allocated_resources":{"memory":2500,"disk":100,"cpu":4},"location_id":1})"));
  ASSERT_TRUE(n) << n.error();
  std::string out;
  admin_node_json(*n, out);
  EXPECT_EQ(out, R"({"id":1,"name":"Node A","fqdn":"a.example","scheme":"https","memoryMb":1000,)"
                 R"("memoryAllocatedMb":2500,"memoryOverallocate":-1,"diskMb":50000,"diskAllocatedMb":100,)"
                 R"("diskOverallocate":20,"maintenance":true})");

  // As with servers, only id and name are required and the rest default.
  auto bare = read_node(parse(R"({"id":2,"name":"B"})"));
  ASSERT_TRUE(bare);
  out.clear();
  admin_node_json(*bare, out);
  EXPECT_EQ(
      out,
      R"({"id":2,"name":"B","fqdn":"","scheme":"","memoryMb":0,"memoryAllocatedMb":0,)"
      R"("memoryOverallocate":0,"diskMb":0,"diskAllocatedMb":0,"diskOverallocate":0,"maintenance":false})");

  // Refused: a negative or fractional unsigned size, a null string, a fractional overallocate or
  // one of 2^63 (past the i64 maximum), null or negative allocated_resources, and 0 given for a
  // boolean.
  for (const char* text : {R"({"id":1})", R"({"name":"x"})", R"({"id":1,"name":"x","memory":-1})",
                           R"({"id":1,"name":"x","memory":1.5})", R"({"id":1,"name":"x","fqdn":null})",
                           R"({"id":1,"name":"x","memory_overallocate":1.5})",
                           R"({"id":1,"name":"x","memory_overallocate":9223372036854775808})",
                           R"({"id":1,"name":"x","allocated_resources":null})",
                           R"({"id":1,"name":"x","allocated_resources":{"disk":-3}})",
                           R"({"id":1,"name":"x","maintenance_mode":0})"})
    EXPECT_FALSE(read_node(parse(text))) << text;
  // -2^63 is the smallest i64 and is accepted.
  EXPECT_TRUE(read_node(parse(R"({"id":1,"name":"x","disk_overallocate":-9223372036854775808})")));
}

TEST(AdminRecords, UserFullNameAndSummary) {
  struct Case {
    const char* record;
    const char* name;
  } cases[] = {
      {R"({"id":1,"username":"a","first_name":"Ada","last_name":""})", "Ada"},
      {R"({"id":1,"username":"a","first_name":"","last_name":""})", ""},
      {R"({"id":1,"username":"a"})", ""},
      {R"({"id":1,"username":"a","first_name":"Ada ","last_name":"Lovelace\u00a0"})", "Ada  Lovelace"},
      {R"({"id":1,"username":"a","last_name":"Hopper"})", "Hopper"},
  };
  for (const Case& c : cases) {
    auto u = read_user(parse(c.record));
    ASSERT_TRUE(u) << c.record;
    EXPECT_EQ(full_name(*u), c.name) << c.record;
  }
  // "2fa" becomes twoFactor, and rootAdmin defaults to false when absent.
  auto u = read_user(parse(R"({"id":4,"username":"root","email":"r@x.io","2fa":true})"));
  ASSERT_TRUE(u);
  std::string out;
  admin_user_json(*u, out);
  EXPECT_EQ(out,
            R"({"id":4,"username":"root","email":"r@x.io","name":"","rootAdmin":false,"twoFactor":true})");
  // Refused: a missing id or username, an integer for 2fa, a null email and a number for username.
  for (const char* text : {R"({"id":1})", R"({"username":"a"})", R"({"id":1,"username":"a","2fa":1})",
                           R"({"id":1,"username":"a","email":null})", R"({"id":1,"username":5})"})
    EXPECT_FALSE(read_user(parse(text))) << text;
}

TEST(AdminRecords, AllocationObjectAndArrayForms) {
  // read_allocation takes an object or an array ordered id, ip, alias, port and optional assigned;
  // alias may be null in both forms and is always written, as null when absent.
  struct Case {
    const char* record;
    const char* summary;  // nullptr: refused
  } cases[] = {
      {R"({"id":3,"ip":"10.0.0.1","alias":null,"port":25565,"assigned":true})",
       R"({"id":3,"ip":"10.0.0.1","alias":null,"port":25565,"assigned":true})"},
      {R"({"id":3,"port":25565})", R"({"id":3,"ip":"","alias":null,"port":25565,"assigned":false})"},
      {R"({"id":3,"ip":"10.0.0.1","alias":"mc.example","port":1024,"notes":"x"})",
       R"({"id":3,"ip":"10.0.0.1","alias":"mc.example","port":1024,"assigned":false})"},
      {R"([3,"10.0.0.1",null,25565])",
       R"({"id":3,"ip":"10.0.0.1","alias":null,"port":25565,"assigned":false})"},
      {R"([3,"10.0.0.1","a",25565,true])",
       R"({"id":3,"ip":"10.0.0.1","alias":"a","port":25565,"assigned":true})"},
      {R"([3,"10.0.0.1",null])", nullptr},
      {R"([3,"10.0.0.1",null,25565,true,1])", nullptr},
      {R"({"ip":"10.0.0.1","port":25565})", nullptr},
      {R"({"id":3,"ip":"10.0.0.1"})", nullptr},
      {R"({"id":3,"port":65536})", nullptr},
      {R"({"id":-3,"port":25565})", nullptr},
      {R"({"id":3,"port":"25565"})", nullptr},
      {R"({"id":3,"port":25565,"assigned":null})", nullptr},
      {R"({"id":3,"port":25565,"alias":5})", nullptr},
      {R"({"id":3,"port":25565,"ip":null})", nullptr},
  };
  for (const Case& c : cases) {
    auto a = read_allocation(parse(c.record));
    if (!c.summary) {
      EXPECT_FALSE(a) << c.record;
      continue;
    }
    ASSERT_TRUE(a) << c.record;
    std::string out;
    admin_allocation_json(*a, out);
    EXPECT_EQ(out, c.summary) << c.record;
  }
}

// read_node_items takes a page only when every item holds a valid node under object attributes;
// one bad item, an item without attributes, null attributes or a page that is not an array refuses
// the whole page.
TEST(AdminRecords, OnePageWithOneBadRecordIsRefusedWhole) {
  std::vector<NodeAttrs> nodes;
  json good = json::parse(R"([{"attributes":{"id":1,"name":"a"}},{"attributes":{"id":2,"name":"b"}}])");
  // The good page appends both nodes.
  ASSERT_TRUE(read_node_items(good, nodes));
  EXPECT_EQ(nodes.size(), 2u);

  for (const char* text :
       {R"([{"attributes":{"id":1,"name":"a"}},{"attributes":{"id":2,"memory":-1,"name":"b"}}])",
        R"([{"attributes":{"id":1,"name":"a"}},{"object":"node"}])", R"({"attributes":{}})",
        R"([{"attributes":null}])"}) {
    std::vector<NodeAttrs> some;
    EXPECT_FALSE(read_node_items(json::parse(text), some)) << text;
  }
  std::vector<UserAttrs> users;
  // The same rule holds for users (this one lacks a username) and for servers (this one has a
  // string node).
  EXPECT_FALSE(read_user_items(json::parse(R"([{"attributes":{"id":1}}])"), users));
  std::vector<AdminServerAttrs> servers;
  EXPECT_FALSE(
      read_admin_server_items(json::parse(R"([{"attributes":{"id":1,"name":"s","node":"1"}}])"), servers));
}

// admin_overview_json writes nodes, users and servers in that order, each in insertion order, and
// prints empty lists as [].
TEST(AdminRecords, OverviewReplyInOrder) {
  AdminLists empty;
  EXPECT_EQ(admin_overview_json(empty), R"({"nodes":[],"users":[],"servers":[]})");
  AdminLists lists;
  lists.nodes.push_back(read_node(parse(R"({"id":1,"name":"n"})")).value());
  lists.users.push_back(read_user(parse(R"({"id":2,"username":"u"})")).value());
  lists.users.push_back(read_user(parse(R"({"id":3,"username":"v"})")).value());
  lists.servers.push_back(read_admin_server(parse(R"({"id":4,"name":"s"})")).value());
  json reply = json::parse(admin_overview_json(lists));
  EXPECT_EQ(reply["users"].size(), 2u);
  EXPECT_EQ(reply["users"][1]["username"], "v");
  EXPECT_EQ(admin_overview_json(lists).substr(0, 10), R"({"nodes":[)");
}

}  // namespace
