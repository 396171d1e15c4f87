// The HTTP layer against the fake panel used as a plain scripted server.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "peers/fake_panel.h"
#include "peers/signed_url_server.h"
#include "support/await.h"
#include "support/settle.h"
#include "util/http.h"
#include "util/runtime.h"

using namespace vorn;
using namespace vorn::test;
using nlohmann::json;
namespace asio = boost::asio;

namespace {

// A client for these tests. It trusts tls_panel's own CA when one is given, follows redirects by
// default and sends a fixed user agent that the fake's logs check.
http::Client client(const FakePanel* tls_panel = nullptr,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15),
                    http::Redirects redirects = http::Redirects::Follow) {
  http::ClientOptions o;
  o.timeout = timeout;
  o.user_agent = "Vorn/1.0.1";
  o.redirects = redirects;
  if (tls_panel) o.ca_pem = tls_panel->ca_pem();
  return http::Client(o);
}

// Runs the client's asynchronous send through await_task and returns its Result for direct checks.
Result<http::Response> send(const http::Client& c, http::Request r) {
  return await_task(c.send(std::move(r)));
}

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

// A route description for FakePanel::add_route that answers {"ok":true} with the given status.
// Keys in extra are merged over these by update, for example {"hang", true}.
json route(const char* path, int status, json extra = json::object()) {
  json r{{"path", path}, {"status", status}, {"body", json{{"ok", true}}}};
  r.update(extra);
  return r;
}

// One request with every part set, then a body-less GET and a PUT reusing the body, all checked in
// the fake's log in send order.
TEST(Http, SendsMethodQueryHeadersAndBodyAsGiven) {
  FakePanel fake;
  fake.add_route(route("/echo", 200));
  auto c = client();
  http::Request r;
  r.method = "POST";
  r.url = fake.base_url() + "/echo";
  r.query = {{"page", "2"}, {"q", "a b&c=d/é"}};
  r.headers = {{"Content-Type", "application/json"}, {"X-Key", "v", true}};
  r.body = R"({"signal":"start"})";
  auto res = send(c, r);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  EXPECT_EQ(res->header("content-type"), "application/json");

  // A body-less GET carries no Content-Type; a PUT with a body keeps its method.
  http::Request g = get(fake.base_url() + "/echo");
  ASSERT_TRUE(send(c, g));
  http::Request put = r;
  put.method = "PUT";
  put.query.clear();
  ASSERT_TRUE(send(c, put));

  auto log = fake.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  // Form encoding: a space becomes +, the reserved &, = and / are escaped, and é goes out as its
  // two UTF-8 bytes.
  EXPECT_EQ(log[0].query, "page=2&q=a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("x-key"), "v");
  EXPECT_EQ(log[0].header("user-agent"), "Vorn/1.0.1");
  // No Expect header is added for a request body.
  EXPECT_FALSE(log[0].header("expect"));
  EXPECT_EQ(log[0].body, R"({"signal":"start"})");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_FALSE(log[1].header("content-type"));
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[2].method, "PUT");
  EXPECT_EQ(log[2].body, R"({"signal":"start"})");
}

// Each failure comes back as a fixed short phrase without the host. The cases cover refused or
// dropped connections, a timeout, control characters in header values, a space in a header name,
// and URLs that are not http(s) or not URLs at all.
TEST(Http, FailuresAreShortDescriptionsWithoutTheUrl) {
  FakePanel fake;
  fake.add_route(route("/hang", 200, {{"hang", true}}));
  fake.add_route(route("/drop", 200, {{"close", true}}));
  std::string refused = "http://127.0.0.1:" + std::to_string(refused_port());
  struct Case {
    std::string url;
    std::vector<http::Header> headers;
    const char* description;
    std::chrono::milliseconds limit = std::chrono::seconds(15);  // the client's
  } cases[] = {
      {refused + "/x", {}, "error sending request"},
      {fake.base_url() + "/hang", {}, "operation timed out", std::chrono::milliseconds(300)},
      {fake.base_url() + "/drop", {}, "error sending request"},
      {fake.base_url() + "/x", {{"Authorization", "Bearer abc\ndef"}}, "builder error"},
      {fake.base_url() + "/x", {{"Authorization", "Bearer abc\x7f"}}, "builder error"},
      {fake.base_url() + "/x", {{"Bad Name", "v"}}, "builder error"},
      {"ftp://127.0.0.1/x", {}, "builder error"},
      {"not a url", {}, "builder error"},
      {"", {}, "builder error"},
  };
  for (auto& k : cases) {
    http::Request r = get(k.url);
    r.headers = k.headers;
    auto res = send(client(nullptr, k.limit), r);
    ASSERT_FALSE(res) << k.url;
    EXPECT_EQ(res.error(), k.description) << k.url;
    EXPECT_EQ(res.error().find("127.0.0.1"), std::string::npos);
  }
  // Header failures are found before anything is sent.
  for (auto& r : fake.requests()) EXPECT_TRUE(r.path == "/hang" || r.path == "/drop") << r.path;
  // A tab is a valid header character.
  http::Request ok = get(fake.base_url() + "/x");
  ok.headers = {{"X-A", "a\tb"}};
  ASSERT_TRUE(send(client(), ok));
}

TEST(Http, StatusWithoutWholeBodyIsABodyError) {
  FakePanel fake;
  // A declared length that never arrives: the reply's status came, then the connection ended without the
  // rest of its body.
  fake.add_route(json{{"path", "/short"},
                      {"status", 200},
                      {"raw", "{}"},
                      {"headers", {{"Content-Length", "50"}}},
                      {"hangUp", true}});
  // res is a success here: the status and the partial body count as a response, and the loss shows
  // only in body_error, so checking res alone would miss it.
  auto res = send(client(), get(fake.base_url() + "/short"));
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body_error, "request or response body error");
}

// max_body bounds the kept body; when it is unset a default applies, and a smaller one for failed
// statuses. Overflow still returns the response with its cut body and a body_error, and the client
// leaves instead of reading on.
TEST(Http, KeptBodiesAreBoundedAndTheReadingStopsThere) {
  SignedUrlServer peer;
  auto c = client();
  constexpr std::uint64_t kEndless = 256ull << 20;  // far more than anything kept
  struct Case {
    std::string query;
    std::optional<std::size_t> max_body;
    int status;
    std::size_t kept;
    std::optional<std::string> error;
  } cases[] = {
      // A failure's body serves only for an error's detail, whatever the limit of successful ones.
      {"status=500&bodySize=" + std::to_string(kEndless), std::nullopt, 500, http::kErrorBodyLimit,
       "response body too large"},
      {"status=404&bodySize=" + std::to_string(kEndless), 1000, 404, 1000, "response body too large"},
      {"status=200&bodySize=" + std::to_string(kEndless), std::nullopt, 200, http::kDefaultBodyLimit,
       "response body too large"},
      {"status=200&bodySize=" + std::to_string(kEndless), 65536, 200, 65536, "response body too large"},
      // Exactly the limit is a whole body; one byte more is not.
      {"size=100000", 100000, 200, 100000, std::nullopt},
      {"size=100001", 100000, 200, 100000, "response body too large"},
  };
  std::size_t n = 0;
  for (const auto& k : cases) {
    http::Request r = get(peer.base_url() + "/download?" + k.query);
    r.max_body = k.max_body;
    auto res = send(c, r);
    ASSERT_TRUE(res) << k.query << ": " << res.error();
    EXPECT_EQ(res->status, k.status) << k.query;
    EXPECT_EQ(res->body.size(), k.kept) << k.query;
    EXPECT_EQ(res->body_error, k.error) << k.query;
    // The peer learns that nobody reads the rest: it never gets to send the endless body.
    ++n;
    // Only the endless cases need the disconnect; the sized ones just need the request logged.
    const bool endless = k.query.find("bodySize") != std::string::npos;
    wait_until([&] {
      auto all = peer.requests();
      return all.size() >= n && (!endless || all.back().client_left);
    });
    ASSERT_EQ(peer.requests().size(), n) << k.query;
    const SignedRequest seen = peer.requests().back();
    if (endless) {
      EXPECT_TRUE(seen.client_left) << k.query;
      // Less than half the endless size sent proves the rest was never drained.
      EXPECT_LT(seen.sent, kEndless / 2) << k.query;
    }
  }
}

// Only a client given the fake's CA reaches it. Both other failures read "error sending request",
// which does not say whether trust or protocol failed.
TEST(Http, TlsTrustsTheGivenAuthorityOnly) {
  FakePanel fake(true);
  fake.add_route(route("/x", 200));
  auto trusted = send(client(&fake), get(fake.base_url() + "/x"));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->status, 200);
  // The system store does not know the test authority.
  auto untrusted = send(client(), get(fake.base_url() + "/x"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), "error sending request");
  // Plain HTTP to a TLS port fails the same way.
  auto plain = send(client(), get("http://127.0.0.1:" + std::to_string(fake.port()) + "/x"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "error sending request");
}

// Authorization follows a redirect within the same origin but is dropped on a cross-origin one. A
// loop stops after ten redirects, https is never downgraded to http, and Redirects::None returns
// the 3xx itself.
TEST(Http, RedirectsKeepCredentialsWithTheirOrigin) {
  FakePanel a, other;
  FakePanel tls(true);
  other.add_route(route("/landing", 200));
  a.add_route(route("/landing", 200));
  tls.add_route(route("/landing", 200));
  a.add_route(json{{"path", "/same"}, {"status", 302}, {"headers", {{"Location", "/landing"}}}});
  a.add_route(
      json{{"path", "/away"}, {"status", 307}, {"headers", {{"Location", other.base_url() + "/landing"}}}});
  a.add_route(json{{"path", "/loop"}, {"status", 302}, {"headers", {{"Location", "/loop"}}}});
  tls.add_route(
      json{{"path", "/down"}, {"status", 302}, {"headers", {{"Location", a.base_url() + "/landing"}}}});

  auto c = client();
  auto with_key = [](std::string url) {
    http::Request r = get(std::move(url));
    r.headers = {{"Authorization", "Bearer secret", true}};
    return r;
  };
  auto same = send(c, with_key(a.base_url() + "/same"));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->status, 200);
  auto landed = a.requests_ending("/landing");
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].header("authorization"), "Bearer secret");

  auto away = send(c, with_key(a.base_url() + "/away"));
  ASSERT_TRUE(away) << away.error();
  EXPECT_EQ(away->status, 200);
  auto there = other.requests_ending("/landing");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].header("authorization"));

  auto loop = send(c, get(a.base_url() + "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "error following redirect");
  EXPECT_EQ(a.requests_ending("/loop").size(), 11u);  // the first request and ten redirects

  // Never from https down to http.
  a.clear_requests();
  http::ClientOptions o;
  o.ca_pem = tls.ca_pem();
  // Default options follow redirects, as the error shows, and the refusal comes before any request
  // reaches a.
  auto down = send(http::Client(o), with_key(tls.base_url() + "/down"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "error following redirect");
  EXPECT_TRUE(a.requests().empty());

  // Without redirects the 3xx is the answer.
  auto none =
      send(client(nullptr, std::chrono::seconds(15), http::Redirects::None), get(a.base_url() + "/same"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 302);
  EXPECT_EQ(none->header("location"), "/landing");
}

// The || operator runs the send and a 200 ms timer together and cancels whichever loses; the
// result's index is 1 when the timer won.
asio::awaitable<int> race(const http::Client& c, std::string url) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
  auto r = co_await (c.send(get(std::move(url))) || t.async_wait(asio::use_awaitable));
  co_return static_cast<int>(r.index());
}

// A result of 1 shows the timer won and the send was cancelled; a later request on the same client
// still succeeds.
TEST(Http, CancellationStopsARequestUnderWay) {
  FakePanel fake;
  fake.add_route(route("/hang", 200, {{"hang", true}}));
  // An hour: only the cancellation can end it before the test gives up.
  auto c = client(nullptr, std::chrono::hours(1));
  EXPECT_EQ(await_task(race(c, fake.base_url() + "/hang")), 1);
  // The client stays usable.
  fake.add_route(route("/x", 200));
  auto ok = send(c, get(fake.base_url() + "/x"));
  ASSERT_TRUE(ok) << ok.error();
}

// With on_body set, a success streams every chunk to the sink, leaves body empty, and progress
// reports the bytes received. A failing status keeps its body instead. A Stop from the sink or
// false from progress ends the request as cancelled.
TEST(Http, StreamsBodiesBothWaysAndStopsOnRequest) {
  FakePanel fake;
  std::string big(200000, 'x');
  fake.add_route(json{{"path", "/big"}, {"status", 200}, {"raw", big}});
  fake.add_route(json{{"path", "/missing"}, {"status", 404}, {"raw", "nope"}});
  fake.add_route(route("/up", 200));
  auto c = client();

  std::string got;
  http::Request r = get(fake.base_url() + "/big");
  r.on_body = [&got](std::string_view chunk) {
    got += chunk;
    return http::Flow::Continue;
  };
  // Atomic so the callback's writes and the read after send never race.
  std::atomic<std::uint64_t> seen{0};
  r.on_progress = [&seen](const http::Progress& p) {
    seen = p.down_now;
    return true;
  };
  auto res = send(c, r);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(got, big);
  EXPECT_TRUE(res->body.empty());
  EXPECT_EQ(seen.load(), big.size());

  // A failed status keeps its body for the caller instead of streaming it.
  got.clear();
  r.url = fake.base_url() + "/missing";
  res = send(c, r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "nope");
  EXPECT_TRUE(got.empty());

  // The sink or the progress callback may stop the transfer.
  r.url = fake.base_url() + "/big";
  r.on_body = [](std::string_view) { return http::Flow::Stop; };
  res = send(c, r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "operation cancelled");
  r.on_body = nullptr;
  r.on_progress = [](const http::Progress&) { return false; };
  res = send(c, r);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), "operation cancelled");

  // Streamed and multipart request bodies.
  std::string payload = "line one\nline two\n";
  std::size_t pos = 0;
  http::Request up;
  up.method = "POST";
  up.url = fake.base_url() + "/up";
  up.headers = {{"Content-Type", "application/octet-stream"}};
  // Copies at most len bytes from what remains, and returns 0 once everything is sent.
  up.body_source = [&](char* buf, std::size_t len) {
    std::size_t n = std::min(len, payload.size() - pos);
    std::memcpy(buf, payload.data() + pos, n);
    pos += n;
    return n;
  };
  // The declared size makes the request carry a Content-Length, checked below.
  up.body_size = payload.size();
  ASSERT_TRUE(send(c, up));
  http::Request mp;
  mp.method = "POST";
  mp.url = fake.base_url() + "/up";
  mp.multipart.push_back(http::Part{"files", "a.txt", "text/plain", "hello part", nullptr, 0});
  ASSERT_TRUE(send(c, mp));
  auto log = fake.requests_ending("/up");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].body, payload);
  EXPECT_EQ(log[0].header("content-length"), std::to_string(payload.size()));
  // The multipart content type carries a generated boundary.
  EXPECT_EQ(log[1].header("content-type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(log[1].body.find("name=\"files\"; filename=\"a.txt\""), std::string::npos);
  EXPECT_NE(log[1].body.find("hello part"), std::string::npos);
}

// Pause makes the sink see the same chunk again, and kSourcePause makes the source be called
// again, each after another thread opens the valve. The bodies must still arrive whole and in
// order.
TEST(Http, PausedBodiesMoveAgainWhenTheirValveOpens) {
  FakePanel fake;
  std::string big(300000, '\0');
  // A repeating letter pattern, so a lost, repeated or reordered chunk shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  fake.add_route(json{{"path", "/big"}, {"status", 200}, {"raw", big}});
  fake.add_route(route("/up", 200));
  auto c = client();
  // Every other call pauses; another thread opens the valve, as a worker does once it has room or bytes.
  std::vector<std::future<void>> openers;
  // Each open runs on its own thread; the futures are kept so every thread is joined before the
  // test returns.
  auto open_later = [&openers](std::shared_ptr<http::Valve> v) {
    openers.push_back(std::async(std::launch::async, [v] { v->open(); }));
  };

  std::string got;
  int pauses = 0;
  bool pause_next = true;
  http::Request r = get(fake.base_url() + "/big");
  r.valve = std::make_shared<http::Valve>();
  r.on_body = [&, v = r.valve](std::string_view chunk) {
    if (pause_next) {
      pause_next = false;
      ++pauses;
      open_later(v);
      return http::Flow::Pause;  // this chunk comes again
    }
    pause_next = true;
    got += chunk;
    return http::Flow::Continue;
  };
  auto res = send(c, r);
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(got, big);
  EXPECT_GT(pauses, 1);

  std::size_t pos = 0;
  pause_next = true;
  pauses = 0;
  http::Request up;
  up.method = "POST";
  up.url = fake.base_url() + "/up";
  up.headers = {{"Content-Type", "application/octet-stream"}};
  up.valve = std::make_shared<http::Valve>();
  up.body_source = [&, v = up.valve](char* buf, std::size_t len) -> std::size_t {
    if (pause_next) {
      pause_next = false;
      ++pauses;
      open_later(v);
      return http::kSourcePause;
    }
    pause_next = true;
    // At most 10000 bytes per call, so the upload takes many calls and many pauses.
    std::size_t n = std::min({len, std::size_t(10000), big.size() - pos});
    std::memcpy(buf, big.data() + pos, n);
    pos += n;
    return n;
  };
  up.body_size = big.size();
  ASSERT_TRUE(send(c, up));
  auto log = fake.requests_ending("/up");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, big);
  EXPECT_GT(pauses, 1);
  // Joins the opener threads, which hold the valves.
  for (auto& f : openers) f.get();
}

// Unlisted codes give an empty phrase; form_encode escapes + and ~ and keeps *.
TEST(Http, ReasonPhrasesFollowTheRegistry) {
  EXPECT_EQ(http::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http::reason_phrase(422), "Unprocessable Entity");
  EXPECT_EQ(http::reason_phrase(304), "Not Modified");
  EXPECT_EQ(http::reason_phrase(599), "");
  EXPECT_EQ(http::form_encode("a b+c~*"), "a+b%2Bc%7E*");
}

// True while a thread of this process bears the name.
bool thread_running(const std::string& name) {
  std::error_code ec;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return true;
  }
  return false;
}

// The client is taken by value, so the coroutine frame owns it after the caller's temporary is
// gone.
asio::awaitable<void> send_and_forget(http::Client c, std::string url) {
  (void)co_await c.send(get(std::move(url)));
}

// The program's exit with a request under way to a peer that accepted the connection and never answers:
// the runtime stops first (nothing will ever resume the request's coroutine), then the HTTP layer. Ends
// the process: 0 when the HTTP thread is gone, 3 when it outlived shutdown_http.
[[noreturn]] void exit_with_a_request_under_way() {
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back.
  // Any setup failure exits with 2, apart from the 0 and 3 the test judges.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::_Exit(2);
  asio::co_spawn(runtime(),
                 send_and_forget(client(nullptr, std::chrono::seconds(30)),
                                 "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/slow"),
                 asio::detached);
  // Waits for the client's connection, so the request is really under way before the shutdown.
  pollfd p{listener, POLLIN, 0};
  if (::poll(&p, 1, int(std::chrono::milliseconds(vorn::test::kPatience).count())) != 1) std::_Exit(2);
  int peer = ::accept(listener, nullptr, nullptr);  // held open, never answered
  // The HTTP thread must exist before the shutdown, or its absence afterwards would prove nothing.
  if (peer < 0 || !thread_running("vorn-http")) std::_Exit(2);

  shutdown_runtime();
  http::shutdown_http();
  if (thread_running("vorn-http")) {
    std::fprintf(stderr, "the HTTP thread outlived shutdown_http\n");
    std::_Exit(3);
  }
  // The process's own exit (static destructors, the TLS library's clean-up) comes after.
  std::exit(0);
}

// The threadsafe style re-runs the test binary for the child, so the child starts without threads
// left by earlier tests; any stderr text is accepted.
TEST(HttpDeathTest, ExitWithARequestUnderWayEndsTheHttpThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_a_request_under_way(), testing::ExitedWithCode(0), "");
}

}  // namespace
