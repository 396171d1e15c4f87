// add_panel, set_admin_key, remove_admin_key and remove_panel against a fake panel, a fresh data directory
// and an in-memory vault.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include "api/panel_client.h"
#include "bridge/dispatcher.h"
#include "peers/fake_panel.h"
#include "store/panels.h"
#include "store/store_fixture.h"
#include "store/vault.h"
#include "support/settle.h"
#include "util/runtime.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;

namespace {

// A vault that refuses to store admin keys.
class NoAdminVault : public MemoryVault {
 public:
  Answer set(const std::string& user, const std::string& secret) override {
    if (user.ends_with(":admin")) return {Status::Failed, "Platform failure: disk full"};
    return MemoryVault::set(user, secret);
  }
};

// A vault whose deletions hang, as a key service that stopped answering does, until let go (or, at the
// latest, after the test's patience, so that a test that fails cannot hang).
class HangingVault : public MemoryVault {
 public:
  Answer erase(const std::string& user) override {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lk, kPatience, [this] { return released_; });
    ++ended_;
    lk.unlock();
    return MemoryVault::erase(user);
  }
  bool wait_for_a_caller() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kPatience, [this] { return waiting_ > 0; });
  }
  // Deletions that came back.
  int ended() {
    std::lock_guard lk(mu_);
    return ended_;
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int ended_ = 0;
  bool released_ = false;
};

// A vault that notes every call made from a thread of the runtime, where the tasks run: the Secret Service
// is a D-Bus peer that may take its time, and such a call would hold every task queued behind it.
class ThreadCheckingVault : public MemoryVault {
 public:
  Answer get(const std::string& user) override {
    note("get " + user);
    return MemoryVault::get(user);
  }
  Answer set(const std::string& user, const std::string& secret) override {
    note("set " + user);
    if (refuse_admin && user.ends_with(":admin")) return {Status::Failed, "refus"};
    return MemoryVault::set(user, secret);
  }
  Answer erase(const std::string& user) override {
    note("erase " + user);
    return MemoryVault::erase(user);
  }
  std::vector<std::string> on_runtime() {
    std::lock_guard lk(mu_);
    return on_runtime_;
  }
  std::size_t calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::atomic<bool> refuse_admin{false};

 private:
  void note(const std::string& what) {
    std::lock_guard lk(mu_);
    ++calls_;
    if (runtime().get_executor().running_in_this_thread()) on_runtime_.push_back(what);
  }
  std::mutex mu_;
  std::vector<std::string> on_runtime_;
  std::size_t calls_ = 0;
};

// A vault where a move of the panel (new address in panels.json, then the new key, as an import writes them)
// completes while the first key is being read.
class MovingVault : public MemoryVault {
 public:
  Answer get(const std::string& user) override {
    if (auto m = std::exchange(move, nullptr)) m();
    return MemoryVault::get(user);
  }
  std::function<void()> move;
};

class PanelCommands : public StoreTest {
 protected:
  json add(const std::string& name, std::string url, const std::string& key, json admin = nullptr) {
    json args{{"name", name}, {"baseUrl", url}, {"apiKey", key}};
    if (!admin.is_null() || admin_given_) args["adminKey"] = admin;
    auto a = call("add_panel", args);
    ok_ = a.ok;
    return a.value();
  }
  std::vector<PanelProfile> panels() { return load_panels(dir_).value(); }
  FakePanel fake_;
  bool ok_ = false;
  bool admin_given_ = false;
};

TEST_F(PanelCommands, AddPanelProvesBothKeysThenStoresThem) {
  json p = add("  Mon panel  ", " " + fake_.base_url() + "/ ",
               std::string(" ") + FakePanel::kClientKey + "\n", FakePanel::kAdminKey);
  ASSERT_TRUE(ok_) << p.dump();
  EXPECT_EQ(p["name"], "Mon panel");
  EXPECT_EQ(p["base_url"], fake_.base_url());
  EXPECT_EQ(p["has_admin"], true);
  std::string id = p["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  ASSERT_EQ(panels().size(), 1u);
  EXPECT_EQ(panels()[0].id, id);
  EXPECT_EQ(read_key(id, KeyKind::Client).value(), FakePanel::kClientKey);
  EXPECT_EQ(read_key(id, KeyKind::Admin).value(), FakePanel::kAdminKey);
  auto log = fake_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/api/client?per_page=1");
  EXPECT_EQ(log[0].header("authorization"), std::string("Bearer ") + FakePanel::kClientKey);
  EXPECT_EQ(log[1].target, "/api/application/nodes?per_page=1");
  EXPECT_EQ(log[1].header("authorization"), std::string("Bearer ") + FakePanel::kAdminKey);

  // panel_client finds it again, in both scopes.
  auto c = panel_client(id, Scope::Admin);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->key, FakePanel::kAdminKey);
  EXPECT_EQ(panel_client("nope", Scope::Client).error(), "Panel inconnu");

  // A blank admin key is no admin key; the same panel twice is two panels.
  admin_given_ = true;
  json q = add("Second", fake_.base_url(), FakePanel::kClientKey, "   ");
  ASSERT_TRUE(ok_) << q.dump();
  EXPECT_EQ(q["has_admin"], false);
  EXPECT_FALSE(read_key(q["id"].get<std::string>(), KeyKind::Admin));
  EXPECT_EQ(panels().size(), 2u);
  auto no_admin = panel_client(q["id"].get<std::string>(), Scope::Admin);
  EXPECT_EQ(no_admin.error(), "Aucune clé admin n'est configurée pour ce panel");
}

TEST_F(PanelCommands, AddPanelRefusalsWriteNothing) {
  std::string url = fake_.base_url();
  const std::string app_msg =
      "Cette clé commence par ptla_ : c'est une clé Application. Mets-la dans « Clé admin » et fournis aussi "
      "une "
      "clé client (ptlc_).";
  const std::string client_msg =
      "Cette clé commence par ptlc_ : c'est une clé client. Il faut une clé Application (ptla_).";
  struct Case {
    std::string name, url, key;
    json admin;
    std::string message;
  } cases[] = {
      {"  ", url, FakePanel::kClientKey, nullptr, "Le nom du panel est requis"},
      {"P", url, " \t", nullptr, "La clé API est requise"},
      {"P", url, FakePanel::kAdminKey, FakePanel::kClientKey, app_msg},
      {"P", url, FakePanel::kClientKey, FakePanel::kClientKey, client_msg},
      {"P", "panel.example.com", FakePanel::kClientKey, nullptr, "URL invalide"},
      {"P", "ftp://x", FakePanel::kClientKey, nullptr, "L'URL doit commencer par http:// ou https://"},
      {"P", url, "ptlc_wrong", nullptr, "Clé API refusée par le panel"},
      {"P", url, FakePanel::kClientKey, "ptla_wrong", "Clé admin : Clé API refusée par le panel"},
      {"P", "http://127.0.0.1:" + std::to_string(refused_port()), FakePanel::kClientKey, nullptr,
       "Connexion impossible : error sending request"},
  };
  for (auto& c : cases) {
    json r = add(c.name, c.url, c.key, c.admin);
    EXPECT_FALSE(ok_) << c.message;
    EXPECT_EQ(r, c.message);
  }
  // The checks that need no network send nothing: only the two wrong keys reached the panel (one request,
  // then two).
  EXPECT_EQ(fake_.requests().size(), 3u);
  EXPECT_EQ(vault_->size(), 0u);
  EXPECT_FALSE(exists("panels.json"));

  // Something other than a panel list.
  fake_.add_route(json{{"path", "/api/client"}, {"raw", "<html>hello</html>"}});
  EXPECT_EQ(add("P", url, FakePanel::kClientKey), "Réponse inattendue : est-ce bien un panel Pterodactyl ?");
}

TEST_F(PanelCommands, AddPanelUndoesItsVaultEntriesWhenStoringFails) {
  // The admin key cannot be stored: the client key already stored goes too.
  auto failing = std::make_shared<NoAdminVault>();
  set_vault(failing);
  json r = add("P", fake_.base_url(), FakePanel::kClientKey, FakePanel::kAdminKey);
  EXPECT_FALSE(ok_);
  EXPECT_EQ(r, "Impossible d'enregistrer la clé : Platform failure: disk full");
  EXPECT_EQ(failing->size(), 0u);
  EXPECT_FALSE(exists("panels.json"));

  // A locked vault: nothing written at all.
  vault_->set_unavailable("locked");
  set_vault(vault_);
  r = add("P", fake_.base_url(), FakePanel::kClientKey);
  EXPECT_FALSE(ok_);
  EXPECT_EQ(r.get<std::string>().rfind("Coffre indisponible : ", 0), 0u) << r;
  EXPECT_FALSE(exists("panels.json"));
}

TEST_F(PanelCommands, AdminKeyIsSetAndRemoved) {
  json p = add("P", fake_.base_url(), FakePanel::kClientKey);
  ASSERT_TRUE(ok_);
  std::string id = p["id"];

  EXPECT_EQ(call("set_admin_key", {{"panelId", "missing"}, {"apiKey", FakePanel::kAdminKey}}).value(),
            "Panel inconnu");
  EXPECT_EQ(call("set_admin_key", {{"panelId", id}, {"apiKey", FakePanel::kClientKey}}).value(),
            "Cette clé commence par ptlc_ : c'est une clé client. Il faut une clé Application (ptla_).");
  EXPECT_EQ(call("set_admin_key", {{"panelId", id}, {"apiKey", "ptla_wrong"}}).value(),
            "Clé API refusée par le panel");
  EXPECT_EQ(call("set_admin_key", {{"panelId", id}, {"apiKey", ""}}).value(), "Clé API refusée par le panel");
  EXPECT_FALSE(read_key(id, KeyKind::Admin));

  auto set = call("set_admin_key", {{"panelId", id}, {"apiKey", std::string(" ") + FakePanel::kAdminKey}});
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_EQ(set.value()["has_admin"], true);
  EXPECT_EQ(read_key(id, KeyKind::Admin).value(), FakePanel::kAdminKey);
  EXPECT_TRUE(panels()[0].has_admin);

  EXPECT_EQ(call("remove_admin_key", {{"panelId", "missing"}}).value(), "Panel inconnu");
  auto removed = call("remove_admin_key", {{"panelId", id}});
  ASSERT_TRUE(removed.ok) << removed.text;
  EXPECT_EQ(removed.text, R"({"id":")" + id + R"(","name":"P","base_url":")" + fake_.base_url() +
                              R"(","has_admin":false})");
  EXPECT_FALSE(read_key(id, KeyKind::Admin));
  EXPECT_TRUE(read_key(id, KeyKind::Client));
  EXPECT_FALSE(panels()[0].has_admin);
  // Again, on a panel without an admin key: the same profile.
  EXPECT_EQ(call("remove_admin_key", {{"panelId", id}}).text, removed.text);
}

TEST_F(PanelCommands, RemovePanelTakesEveryTraceOfIt) {
  // No panels.json yet: "[]" is written.
  auto none = call("remove_panel", {{"panelId", "abc"}});
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "null");
  EXPECT_EQ(get("panels.json"), "[]");

  json p = add("P", fake_.base_url(), FakePanel::kClientKey, FakePanel::kAdminKey);
  ASSERT_TRUE(ok_);
  std::string id = p["id"];
  json other = add("Q", fake_.base_url(), FakePanel::kClientKey);
  put("layout-" + id + ".json", "{}");
  put("shortcuts-" + id + ".json", "{}");
  ASSERT_TRUE(store_key("stranger", KeyKind::Client, "k"));

  // An id that could not be ours touches nothing.
  EXPECT_EQ(call("remove_panel", {{"panelId", "../" + id}}).value(), "Identifiant invalide");
  // An id of no profile leaves the vault alone.
  ASSERT_TRUE(call("remove_panel", {{"panelId", "stranger"}}).ok);
  EXPECT_TRUE(read_key("stranger", KeyKind::Client));

  auto r = call("remove_panel", {{"panelId", id}});
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_EQ(panels().size(), 1u);
  EXPECT_EQ(panels()[0].id, other["id"]);
  EXPECT_FALSE(read_key(id, KeyKind::Client));
  EXPECT_FALSE(read_key(id, KeyKind::Admin));
  EXPECT_FALSE(exists("layout-" + id + ".json"));
  EXPECT_FALSE(exists("shortcuts-" + id + ".json"));

  // Two profiles with one id (edited by hand) both go.
  PanelProfile twin{"twin", "T", fake_.base_url(), false};
  ASSERT_TRUE(save_panels(dir_, {twin, panels()[0], twin}));
  ASSERT_TRUE(call("remove_panel", {{"panelId", "twin"}}).ok);
  ASSERT_EQ(panels().size(), 1u);
  EXPECT_EQ(panels()[0].id, other["id"]);
}

// While the panel is asked to prove an admin key, the panel goes, or an import moves it to another address:
// the key proven at the old address is kept for none.
TEST_F(PanelCommands, AKeyProvenWhileItsPanelIsRemovedOrMovedIsNotKept) {
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> meanwhile;
    std::string message;
  } cases[] = {
      {"removed",
       [&](const std::string& id) {
         ASSERT_TRUE(call("remove_panel", {{"panelId", id}}).ok);
       },
       "Panel inconnu"},
      {"moved",
       [&](const std::string& id) {
         ASSERT_TRUE(update_panels(dir_, [&](std::vector<PanelProfile>& list) -> Result<void> {
           list[0].base_url = "https://elsewhere.example";
           return {};
         }));
       },
       "L'URL du panel a changé pendant la vérification de la clé : elle n'est pas enregistrée"},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(save_panels(dir_, {}));
    json p = add("P", fake_.base_url(), FakePanel::kClientKey);
    ASSERT_TRUE(ok_) << c.what;
    std::string id = p["id"];
    fake_.hold("/api/application/nodes");
    auto setting = std::async(std::launch::async, [&] {
      return call("set_admin_key", {{"panelId", id}, {"apiKey", FakePanel::kAdminKey}});
    });
    ASSERT_TRUE(wait_until([&] { return fake_.holding() == 1; })) << c.what;
    c.meanwhile(id);
    fake_.release();
    Answer a = setting.get();
    EXPECT_EQ(a.value(), c.message) << c.what;
    EXPECT_FALSE(read_key(id, KeyKind::Admin)) << c.what << ": the admin key was kept";
    for (auto& left : panels()) EXPECT_FALSE(left.has_admin) << c.what;
    delete_panel_keys(id);
    EXPECT_EQ(vault_->size(), 0u) << c.what;
  }
}

TEST_F(PanelCommands, TheCallerNeverWaitsOnAHungVaultAndCallsKeepTheirOrder) {
  json p = add("P", fake_.base_url(), FakePanel::kClientKey);
  ASSERT_TRUE(ok_);
  std::string id = p["id"];
  auto vault = std::make_shared<HangingVault>();
  ASSERT_TRUE(vault->set(id, FakePanel::kClientKey).status == Vault::Status::Ok);
  set_vault(vault);

  // The window's thread hands over remove_panel, whose key deletion hangs, then list_panels: it is back at
  // once each time, free to go on drawing, and neither is answered before the vault lets go.
  AnswerBox removed, listed;
  handle_call(make_call(app_, "remove_panel", {{"panelId", id}}, removed));
  handle_call(make_call(app_, "list_panels", json::object(), listed));
  // Only the test lets the vault go: a caller that had waited on it would be back only once it gave up.
  EXPECT_EQ(vault->ended(), 0) << "the caller waited on the vault";
  ASSERT_TRUE(vault->wait_for_a_caller());
  // Everything else has run by now, and the list is still not answered.
  ASSERT_TRUE(test::settle_beside_blocking(1));
  EXPECT_EQ(listed.count(), 0u);
  vault->release();

  // Answered in the order of the calls, each seeing what the ones before it did.
  auto r = removed.wait();
  ASSERT_TRUE(r && r->ok) << (r ? r->text : "no answer");
  auto l = listed.wait();
  ASSERT_TRUE(l && l->ok) << (l ? l->text : "no answer");
  EXPECT_EQ(l->text, "[]");
  EXPECT_FALSE(read_key(id, KeyKind::Client));
}

TEST_F(PanelCommands, KeysGoToTheVaultFromTheBlockingPoolNeverFromARuntimeTask) {
  auto vault = std::make_shared<ThreadCheckingVault>();
  set_vault(vault);
  json p = add("P", fake_.base_url(), FakePanel::kClientKey, FakePanel::kAdminKey);
  ASSERT_TRUE(ok_) << p.dump();
  auto set = call("set_admin_key", {{"panelId", p["id"]}, {"apiKey", FakePanel::kAdminKey}});
  ASSERT_TRUE(set.ok) << set.text;
  // A refused admin key, whose client key is then deleted again.
  vault->refuse_admin = true;
  add("Q", fake_.base_url(), FakePanel::kClientKey, FakePanel::kAdminKey);
  EXPECT_FALSE(ok_);
  EXPECT_EQ(vault->size(), 2u);
  EXPECT_GE(vault->calls(), 6u);
  EXPECT_EQ(vault->on_runtime(), std::vector<std::string>{});
}

// A key read while an import moves the panel goes with the address it was given for, never the old one.
TEST_F(PanelCommands, AClientNeverPairsAKeyWithTheAddressOfBeforeAMove) {
  auto vault = std::make_shared<MovingVault>();
  set_vault(vault);
  ASSERT_TRUE(save_panels(dir_, {{"p1", "A", "https://old.example", true}}));
  ASSERT_TRUE(store_key("p1", KeyKind::Client, "k-old"));
  ASSERT_TRUE(store_key("p1", KeyKind::Admin, "a-old"));
  for (Scope scope : {Scope::Client, Scope::Admin}) {
    std::string fresh = scope == Scope::Client ? "k-new" : "a-new";
    vault->move = [&] {
      ASSERT_TRUE(save_panels(dir_, {{"p1", "A", "https://new.example", true}}));
      ASSERT_TRUE(store_key("p1", scope == Scope::Client ? KeyKind::Client : KeyKind::Admin, fresh));
    };
    auto c = panel_client("p1", scope);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->base_url, "https://new.example");
    EXPECT_EQ(c->key, fresh);
    ASSERT_TRUE(save_panels(dir_, {{"p1", "A", "https://old.example", true}}));
  }
}

}  // namespace
