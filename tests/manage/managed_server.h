#pragma once
// One saved panel "p1" on a fake panel that lists server "srv1", its client key in the vault and a monitor
// managed by the test app; commands are called for that server unless a case says otherwise.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "monitor/monitor.h"
#include "peers/fake_panel.h"
#include "store/panels.h"
#include "store/store_fixture.h"
#include "store/vault.h"

namespace vorn::test {

class ManagedServer : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::vector<PanelProfile> panels{{"p1", "Forge", fake_.base_url(), false}};
    ASSERT_TRUE(save_panels(dir_, panels));
    ASSERT_TRUE(store_key("p1", KeyKind::Client, FakePanel::kClientKey));
    fake_.set("servers", nlohmann::json::array({FakePanel::server("srv1", "Alpha")}));
    app_->manage(monitor_);
  }

  // `command` with panelId "p1" and identifier "srv1" unless `args` names them.
  Answer run(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    if (!args.contains("panelId")) args["panelId"] = "p1";
    if (!args.contains("identifier")) args["identifier"] = "srv1";
    return call(command, std::move(args));
  }

  // A scripted answer for every request to `path` (under /api/client/servers/srv1) with `method`.
  void script(const std::string& method, const std::string& path, int status, nlohmann::json route = {}) {
    if (!route.is_object()) route = nlohmann::json::object();
    route["method"] = method;
    route["path"] = "/api/client/servers/srv1" + path;
    route["status"] = status;
    fake_.add_route(std::move(route));
  }

  FakePanel fake_;
  std::shared_ptr<Monitor> monitor_ = std::make_shared<Monitor>();
};

// The error envelope of a refused request, as the panel sends it.
inline nlohmann::json envelope(const char* detail) {
  return nlohmann::json{
      {"errors", nlohmann::json::array({nlohmann::json{{"code", "X"}, {"detail", detail}}})}};
}

}  // namespace vorn::test
