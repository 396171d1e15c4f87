#pragma once
// The monitor tests' world: a data directory holding panel "p1" on a fake panel (servers "a" running and
// "b" offline), a vault with its key, and a monitor on a manual clock managed by a test app that records
// desktop notifications.
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/rate_budget.h"
#include "app/monitor_effects.h"
#include "monitor/events.h"
#include "monitor/monitor.h"
#include "monitor/panel_access.h"
#include "monitor/refresh.h"
#include "peers/fake_panel.h"
#include "platform/notifier.h"
#include "store/data_dir.h"
#include "store/memory_vault.h"
#include "store/panels.h"
#include "store/vault.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "support/test_app.h"

namespace vorn::test {

using nlohmann::json;

class RecordingNotifier : public Notifier {
 public:
  void show(std::string title, std::string body, std::function<void(std::string)>) override {
    std::lock_guard lk(mu);
    shown.emplace_back(std::move(title), std::move(body));
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lk(mu);
    return shown;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> shown;
};

// A data directory with panel "p1" on a fake panel whose server "a" runs, a vault holding its key, and a
// monitor on a manual clock managed by a test app.
struct World {
  TempDir dir;
  FakePanel panel;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'800'000'000);
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();

  // `with_app`: a test app of the caller's own (one with a desktop, say).
  explicit World(std::shared_ptr<TestApp> with_app = nullptr) {
    if (with_app) app = std::move(with_app);
    set_data_dir_override(dir.path);
    set_vault(std::make_shared<MemoryVault>());
    panel.set("servers", json::array({FakePanel::server("a", "Alpha"), FakePanel::server("b", "Beta")}));
    set_state("a", "running");
    set_state("b", "offline");
    add_panel("p1", "Panel One");
    monitor->clock = clock;
    monitor->data_directory = dir.path;
    monitor->effects = shell_monitor_effects(app);
    monitor->event_log = load_event_log(dir.path);
    app->manage(monitor);
    app->manage<Notifier>(notifier);
  }
  ~World() {
    clock->cancel_sleepers();
    set_vault(nullptr);
    set_data_dir_override(std::nullopt);
  }
  // A panel on the world's fake panel, or at `base_url`.
  void add_panel(std::string id, std::string name, std::string base_url = {}) {
    auto panels = load_panels(dir.path).value();
    panels.push_back(PanelProfile{id, name, base_url.empty() ? panel.base_url() : base_url, false});
    ASSERT_TRUE(save_panels(dir.path, panels));
    ASSERT_TRUE(store_key(id, KeyKind::Client, FakePanel::kClientKey));
  }
  void set_state(const std::string& id, const std::string& state) {
    resources[id] = FakePanel::stats(state, 10, 100, 1000);
    panel.set("resources", resources);
  }
  Result<std::vector<ServerSummary>> refresh(MonoClock::duration max_age, std::string id = "p1") {
    return await_task(refresh_panel(monitor, id, max_age));
  }
  std::size_t list_fetches() { return panel.requests_ending("/api/client").size(); }
  json resources = json::object();
};

// A world whose rate budgets and fake panel both measure time on the world's manual clock.
struct BudgetWorld : World {
  BudgetWorld() {
    reset_rate_budgets(clock);
    panel.set_time_source([c = clock] { return c->mono_now(); });
  }
  ~BudgetWorld() {
    clock->cancel_sleepers();
    reset_rate_budgets();
  }
  ApiClient client(Urgency urgency) {
    auto c = await_task(client_for_panel("p1")).value();
    c.urgency = urgency;
    return c;
  }
};

}  // namespace vorn::test
