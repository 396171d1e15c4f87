// Webhook delivery: the two bodies, the retry rule, and deliveries to a receiver on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <future>

#include "alerts/notice.h"
#include "alerts/state.h"
#include "alerts/webhook.h"
#include "i18n/english_ui.h"
#include "peers/fake_panel.h"
#include "peers/webhook_receiver.h"
#include "store/memory_vault.h"
#include "store/vault.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/settle.h"
#include "util/runtime.h"

using namespace vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using test::HookReply;
using test::WebhookReceiver;

namespace {

// Built field by field instead of through alert_webhook_event, so the body tests below check
// serialisation alone.
WebhookEvent alert_event() {
  WebhookEvent e;
  e.kind = "alert.triggered";
  e.title = "🔔 CPU — Survie";
  e.text = "CPU à 97 % (seuil 90 %) depuis 5 min";
  e.rule = WebhookEvent::RuleRef{"r1", "CPU", Metric::Cpu, 90.0, 5};
  e.panel = "Forge";
  e.server = WebhookEvent::ServerRef{"a1b2", "Survie"};
  e.value = 96.6;
  e.at = 1'700'000'000;
  return e;
}

// Whole bodies pin the key order and every field. Mentions are disabled, the timestamp comes from
// at, and the embed colour depends on kind; an automation event shares the triggered colour.
TEST(WebhookBodies, DiscordWhole) {
  EXPECT_EQ(discord_body(test_event(0)),
            R"x({"allowed_mentions":{"parse":[]},"embeds":[{"color":7115775,)x"
            R"x("description":"Ce webhook est bien relié à Vorn : les alertes arriveront ici.","fields":[],)x"
            R"x("footer":{"text":"Vorn"},"timestamp":"1970-01-01T00:00:00Z","title":"🧪 Test Vorn"}],)x"
            R"x("username":"Vorn"})x");
  EXPECT_EQ(
      discord_body(alert_event()),
      R"x({"allowed_mentions":{"parse":[]},"embeds":[{"color":15769660,)x"
      R"x("description":"CPU à 97 % (seuil 90 %) depuis 5 min","fields":[{"inline":true,"name":"Serveur",)x"
      R"x("value":"Survie (`a1b2`)"},{"inline":true,"name":"Panel","value":"Forge"}],)x"
      R"x("footer":{"text":"Vorn"},"timestamp":"2023-11-14T22:13:20Z","title":"🔔 CPU — Survie"}],)x"
      R"x("username":"Vorn"})x");
  // Only the colour is checked for the other kinds.
  WebhookEvent resolved = alert_event();
  resolved.kind = "alert.resolved";
  EXPECT_NE(discord_body(resolved).find(R"("color":4116366)"), std::string::npos);
  WebhookEvent automation = test_event(0);
  automation.kind = "automation";
  EXPECT_NE(discord_body(automation).find(R"("color":15769660)"), std::string::npos);
}

// Every key appears even when empty: panel, rule, server and value become null. The threshold
// keeps its decimal form and the metric is written in lower case.
TEST(WebhookBodies, OwnWhole) {
  EXPECT_EQ(own_body(alert_event()),
            R"({"at":1700000000,"event":"alert.triggered","panel":"Forge","rule":{"forMins":5,"id":"r1",)"
            R"("metric":"cpu","name":"CPU","threshold":90.0},"server":{"identifier":"a1b2","name":"Survie"},)"
            R"("source":"vorn","text":"CPU à 97 % (seuil 90 %) depuis 5 min","time":"2023-11-14T22:13:20Z",)"
            R"("title":"🔔 CPU — Survie","value":96.6})");
  WebhookEvent e = test_event(0);
  EXPECT_EQ(own_body(e), R"({"at":0,"event":"test","panel":null,"rule":null,"server":null,"source":"vorn",)"
                         R"("text":"Ce webhook est bien relié à Vorn : les alertes arriveront ici.",)"
                         R"("time":"1970-01-01T00:00:00Z","title":"🧪 Test Vorn","value":null})");
  // A non-finite value is written as null, since JSON has no infinity; an integral value keeps a
  // decimal point.
  e.value = std::numeric_limits<double>::infinity();
  EXPECT_NE(own_body(e).find(R"("value":null)"), std::string::npos);
  e.value = 7;
  EXPECT_NE(own_body(e).find(R"("value":7.0)"), std::string::npos);
}

// Player and server names come from the game server and the panel: on Discord they show as written and
// never as markup (a link in disguise, a mention, emphasis); the own body carries them raw.
TEST(WebhookBodies, NamesFromOutsideAreNoDiscordMarkup) {
  AlertNotice n;
  n.rule.id = "j";
  n.rule.name = "Arrivées";
  n.rule.metric = Metric::Join;
  n.panel_id = "p1";
  n.identifier = "a1b2";
  n.server_name = "_Survie_";
  n.names = {"[x](https://example.invalid)", "<@123>"};
  n.count = 2;
  n.value = 3;
  n.at = 1'700'000'000;
  WebhookEvent e = alert_webhook_event(n, "Forge");
  json embed = json::parse(discord_body(e))["embeds"][0];
  EXPECT_EQ(embed["description"],
            R"(\[x\]\(https\:\/\/example\.invalid\), \<\@123\> ont rejoint (3 connectés))");
  EXPECT_EQ(embed["title"], R"(🔔 Arrivées — \_Survie\_)");
  EXPECT_EQ(embed["fields"][0]["value"], R"(\_Survie\_ (`a1b2`))");
  EXPECT_EQ(embed["fields"][1]["value"], "Forge");
  json own = json::parse(own_body(e));
  EXPECT_EQ(own["text"], "[x](https://example.invalid), <@123> ont rejoint (3 connectés)");
  EXPECT_EQ(own["title"], "🔔 Arrivées — _Survie_");
  EXPECT_EQ(own["server"]["name"], "_Survie_");
  // Letters, digits, white space and text beyond ASCII stay as they are.
  EXPECT_EQ(discord_escape("Zoé 42\t~`|*#>-"), "Zoé 42\t\\~\\`\\|\\*\\#\\>\\-");
}

// truncate_chars counts characters, not bytes. 300 two-byte é become 255 of them (510 bytes) plus
// the ellipsis, 256 characters in all. Exactly 256 pass unchanged, and "abc" at 2 becomes "a…".
TEST(WebhookBodies, TruncatedTitlesOnlyInDiscord) {
  std::string t300, t256;
  for (int i = 0; i < 300; ++i) t300 += "é";
  for (int i = 0; i < 256; ++i) t256 += "é";
  EXPECT_EQ(truncate_chars(t256, 256), t256);
  std::string cut = truncate_chars(t300, 256);
  EXPECT_EQ(cut, t256.substr(0, 255 * 2) + "…");
  EXPECT_EQ(truncate_chars("abc", 2), "a…");
  WebhookEvent e = test_event(0);
  e.title = t300;
  // Discord gets the cut title; the own body carries all 300 characters.
  EXPECT_NE(discord_body(e).find(cut), std::string::npos);
  EXPECT_NE(own_body(e).find(t300), std::string::npos);
}

// Retry-After is read only as plain decimal seconds. Absent or unparsable input gives 1 s,
// including surrounding white space, an HTTP date and NaN. Negatives and -Infinity give 0, and the
// wait is capped at 5 s (120 gives 5 s). A leading + is accepted, and 1e-20 falls below a
// nanosecond and gives 0.
TEST(RetryAfter, Table) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::nanoseconds wait;
  } cases[] = {
      {std::nullopt, 1s}, {"2", 2s},     {"0.5", 500ms},
      {"-3", 0s},         {"120", 5s},   {"3600", 5s},
      {"NaN", 1s},        {"inf", 5s},   {"-Infinity", 0s},
      {"1e0", 1s},        {".5", 500ms}, {"3.", 3s},
      {" 2", 1s},         {"2 ", 1s},    {"\t2", 1s},
      {"", 1s},           {"two", 1s},   {"1e", 1s},
      {"+4", 4s},         {"1e-20", 0s}, {"Wed, 21 Oct 2015 07:28:00 GMT", 1s},
      {"2\x80", 1s},
  };
  for (auto& c : cases) EXPECT_EQ(retry_wait(c.value), c.wait) << (c.value ? *c.value : "(absent)");
}

// Each test delivers to hook_ through send_webhook on a manual clock, so any retry waits until the
// test advances the clock.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = std::make_shared<MemoryVault>();
    // Installed process-wide. The delivery reads the URL from it under the hook's id, and TearDown
    // removes it.
    set_vault(vault_);
    use_time_limit(test::kPatience);
    AlertBook book;
    book.webhooks = {hook_};
    // Registers hook_ in state_'s alert book before any delivery.
    install_alert_book(state_, book);
  }
  void TearDown() override {
    // Both globals are reset so neither the vault nor English texts leak into the next test.
    set_vault(nullptr);
    set_english_ui(false);
  }

  // Starts a delivery and answers its future; the clock's sleeps are the test's to end.
  std::future<Result<void>> start(WebhookEvent e = test_event(1'700'000'000)) {
    // Shared with the coroutine so the promise lives as long as the delivery, even past start's
    // return.
    auto p = std::make_shared<std::promise<Result<void>>>();
    auto f = p->get_future();
    // The lambda captures nothing and takes its inputs as parameters. A coroutine frame keeps its
    // parameters, but a temporary lambda's captures die with it. state_ and clock_ go by reference
    // and must outlive the delivery.
    boost::asio::co_spawn(
        runtime(),
        [](AlertState& s, test::ManualClock& c, Webhook w, WebhookEvent e,
           std::shared_ptr<std::promise<Result<void>>> p) -> boost::asio::awaitable<void> {
          p->set_value(co_await send_webhook(s, c, std::move(w), std::move(e)));
        }(state_, clock_, hook_, std::move(e), p),
        [](std::exception_ptr) {});
    return f;
  }
  std::string run(WebhookEvent e = test_event(1'700'000'000)) {
    auto f = start(std::move(e));
    // A delivery still running holds references to state_ and clock_, so the test stops the
    // process instead of tearing the fixture down under it.
    if (f.wait_for(test::kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "delivery did not end";
      std::abort();
    }
    auto r = f.get();
    // Empty on success, otherwise the error text, which the tests compare whole.
    return r ? "" : r.error();
  }
  // The URL lives in the vault under the hook's id. The success test stores it padded with spaces,
  // and the delivery trims them.
  void set_url(const std::string& url) { ASSERT_TRUE(store_key(hook_.id, KeyKind::Webhook, url)); }
  // A client whose requests give up after `limit`.
  void use_time_limit(std::chrono::milliseconds limit) {
    http::ClientOptions o;
    o.timeout = limit;
    o.user_agent = "Vorn/1.0.1";
    // No redirects, so a 302 from the receiver is the final answer, as the failure cases expect.
    o.redirects = http::Redirects::None;
    // Replaces any earlier client, so each failure case can use its own time limit.
    state_.client.emplace(o);
  }

  std::shared_ptr<MemoryVault> vault_;
  // Equals the time of the default event, so the recorded status time is 1'700'000'000 whichever
  // of the two it is taken from.
  test::ManualClock clock_{1'700'000'000};
  AlertState state_;
  // The fourth field stays empty; the URL comes from the vault.
  Webhook hook_{"w1", "Mon hook", WebhookKind::Http, ""};
  // Logs the requests it gets and answers them in turn with the replies queued by reply.
  WebhookReceiver receiver_;
};

// Sent as a POST carrying the own body of the same event; the receiver sees the path and query
// unchanged.
TEST_F(Delivery, SuccessPostsTheOwnBodyAndRecordsIt) {
  set_url("  " + receiver_.url("/hook?k=1") + " ");
  EXPECT_EQ(run(), "");
  auto reqs = receiver_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/hook?k=1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("user-agent"), "Vorn/1.0.1");
  EXPECT_EQ(reqs[0].body, own_body(test_event(1'700'000'000)));
  auto st = delivery_status_snapshot(state_);
  ASSERT_TRUE(st.count("w1"));
  // A success records ok, the time and no error.
  EXPECT_EQ(st["w1"], (DeliveryStatus{true, 1'700'000'000, std::nullopt}));
}

// A Discord hook is checked against Discord's webhook address before any request, so nothing
// reaches the receiver. The switch to Http and English then shows the test text following the UI
// language.
TEST_F(Delivery, DiscordKindSendsTheDiscordBodyInEnglishWhenAsked) {
  hook_.kind = WebhookKind::Discord;
  // A receiver cannot stand at Discord's address: the Discord check refuses it, and says so.
  set_url(receiver_.url("/api/webhooks/1"));
  EXPECT_EQ(run(), "Ce n'est pas une URL de webhook Discord (https://discord.com/api/webhooks/…)");
  EXPECT_TRUE(receiver_.requests().empty());

  hook_.kind = WebhookKind::Http;
  set_english_ui(true);
  EXPECT_EQ(run(), "");
  auto body = json::parse(receiver_.requests().at(0).body);
  EXPECT_EQ(body["text"], "This webhook is linked to Vorn: alerts will arrive here.");
}

// Retry-After 2 puts one sleeper 2 s ahead on the manual clock. Until the test advances the clock
// only the first request exists, and the retry resends the identical body.
TEST_F(Delivery, RetriesOnceAfterTheWaitAsked) {
  set_url(receiver_.url("/h"));
  receiver_.reply(HookReply{429, {{"Retry-After", "2"}}});
  receiver_.reply(HookReply{200});
  auto f = start();
  auto deadline = clock_.wait_for_sleepers(1);
  ASSERT_TRUE(deadline);
  EXPECT_EQ(*deadline - clock_.mono_now(), std::chrono::seconds(2));
  EXPECT_EQ(receiver_.requests().size(), 1u);
  clock_.advance(2s);
  ASSERT_EQ(f.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(f.get());
  auto reqs = receiver_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, reqs[1].body);
}

// 401 and 404 get their own message and other statuses a generic one, and a 302 is not followed. A
// 503 asking for 3600 s waits only the 5 s cap, retries once and fails with the second answer. A
// hanging reply against a 200 ms client limit times out.
TEST_F(Delivery, FailuresAndTheirMessages) {
  set_url(receiver_.url("/h"));
  struct Case {
    std::vector<HookReply> replies;
    std::string message;
    std::size_t requests;
    std::chrono::milliseconds limit = test::kPatience;  // the client's
  } cases[] = {
      {{HookReply{401}}, "Webhook refusé ou supprimé (HTTP 401)", 1},
      {{HookReply{404}}, "Webhook refusé ou supprimé (HTTP 404)", 1},
      {{HookReply{400}}, "Réponse HTTP 400", 1},
      {{HookReply{302, {{"Location", "http://127.0.0.1:1/"}}}}, "Réponse HTTP 302", 1},
      {{HookReply{503, {{"Retry-After", "3600"}}}, HookReply{503}}, "Réponse HTTP 503", 2},
      {{HookReply{200, {}, 0ms, true}}, "Délai dépassé", 1, 200ms},
  };
  // The receiver's log grows across cases, so counts are checked against a running total.
  std::size_t seen = 0;
  for (auto& c : cases) {
    use_time_limit(c.limit);
    for (auto& r : c.replies) receiver_.reply(r);
    auto f = start();
    // Only the retrying case sleeps; the clock must be advanced, or the future never completes.
    if (c.requests == 2) {
      auto deadline = clock_.wait_for_sleepers(1);
      ASSERT_TRUE(deadline);
      EXPECT_EQ(*deadline - clock_.mono_now(), std::chrono::seconds(5));
      clock_.advance(5s);
    }
    ASSERT_EQ(f.wait_for(test::kPatience), std::future_status::ready);
    auto r = f.get();
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(receiver_.requests().size(), seen + c.requests) << c.message;
    seen += c.requests;
    // Each failure is recorded as not ok, with the same message as the result.
    auto st = delivery_status_snapshot(state_)["w1"];
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.error, c.message);
  }
}

// Failures before sending: a missing URL, a refused connection whose message hides the URL, a
// scheme other than http or https, and no client at all, which sends nothing yet still records its
// error.
TEST_F(Delivery, FailuresBeforeSendingAndNoUrlInAnyText) {
  // No URL in the vault.
  EXPECT_EQ(run(), "URL du webhook introuvable dans le coffre");
  // Nobody listening.
  set_url("http://127.0.0.1:" + std::to_string(test::refused_port()) + "/secret-token");
  std::string refused = run();
  EXPECT_EQ(refused, "Envoi impossible : error sending request");
  // The error text never contains the path stored in the URL.
  EXPECT_EQ(refused.find("secret-token"), std::string::npos);
  // A URL the rule refuses, as stored by hand.
  set_url("ftp://127.0.0.1/secret-token");
  EXPECT_EQ(run(), "L'URL doit commencer par http:// ou https://");
  // No client.
  state_.client.reset();
  set_url(receiver_.url("/h"));
  EXPECT_EQ(run(), "Client HTTP indisponible");
  EXPECT_TRUE(receiver_.requests().empty());
  EXPECT_EQ(delivery_status_snapshot(state_)["w1"].error, "Client HTTP indisponible");
}

}  // namespace
