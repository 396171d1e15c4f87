// The transfer registry, the cancel signal, the progress throttle and the completion notice.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>

#include "files/transfers.h"
#include "support/await.h"
#include "support/manual_clock.h"
#include "support/settle.h"

using namespace vorn;
using namespace vorn::test;

namespace {

// Checks four pieces of the transfer layer against a recording host: id validation and the cancel
// registry, the frame that runs one transfer task until it ends or is cancelled, the completion
// notice chosen from focus and elapsed time, and the throttle on progress events. Transfers are
// driven by small coroutine tasks that either never end or advance a ManualClock by a set
// duration, so run_transfer measures that duration instead of real time. Each test builds its own
// Transfers and host, so no state carries between tests.
struct Event {
  std::string id;
  std::uint64_t done;
  std::optional<std::uint64_t> total;
};

// Host that records every progress event and notice under one mutex, so events from other threads
// can be read afterwards; focus is what with_main_focus reports and can be set per case.
class RecordingHost : public TransferHost {
 public:
  void emit_transfer(const std::string& id, std::uint64_t done, std::optional<std::uint64_t> total) override {
    std::lock_guard lk(mu);
    events.push_back({id, done, total});
  }
  // Calls f at once, on the caller's thread and without the lock, with the current focus value
  // (nullopt, true or false).
  void with_main_focus(std::function<void(std::optional<bool>)> f) override { f(focus); }
  void show_notice(std::string title, std::string body) override {
    std::lock_guard lk(mu);
    notices.emplace_back(std::move(title), std::move(body));
  }
  std::mutex mu;
  std::optional<bool> focus = true;
  std::vector<Event> events;
  std::vector<std::pair<std::string, std::string>> notices;
};

// Accepted ids are ASCII letters, digits and dashes up to 64 characters; an empty id, 65
// characters, an underscore, a space or a non-ASCII letter all fail with the same message, and
// nothing is added for them, hence four entries.
TEST(TransferRegistry, IdsAndCancellation) {
  Transfers t;
  for (std::string id : std::vector<std::string>{"a", "7", "-", std::string(64, 'x')})
    EXPECT_TRUE(register_transfer(t, id)) << id;
  for (std::string id : std::vector<std::string>{"", std::string(65, 'x'), "a_b", "a b", "é"}) {
    auto r = register_transfer(t, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "Identifiant de transfert invalide");
  }
  EXPECT_EQ(t.running.size(), 4u);
  EXPECT_FALSE(cancel_transfer(t, "never"));
  EXPECT_FALSE(cancel_transfer(t, "a_b"));  // looked up, not checked

  // A second registration replaces the first; the first ending leaves the second cancellable.
  auto first = *register_transfer(t, "dup");
  auto second = *register_transfer(t, "dup");
  // The token from the first registration no longer matches the entry, so this call must leave the
  // second registration in place.
  unregister_transfer(t, "dup", first);
  EXPECT_TRUE(cancel_transfer(t, "dup"));
  unregister_transfer(t, "dup", second);
  EXPECT_FALSE(cancel_transfer(t, "dup"));
}

// Waits on a one-hour timer, so within a test only a cancel ends it.
Task<TransferOutcome> never_ends() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return std::uint64_t(1);
}

// Moves the shared manual clock forward by took before returning, which is how run_transfer sees
// the transfer as having lasted that long.
Task<TransferOutcome> finishes(ManualClock* clock, std::chrono::milliseconds took, TransferOutcome outcome) {
  clock->advance(took);
  co_return outcome;
}

// Returns true only once the signal's wait has completed.
Task<bool> waited(std::shared_ptr<CancelSignal> s) {
  co_await s->wait();
  co_return true;
}

TEST(TransferFrame, CancelBeforeAndDuringTheWait) {
  auto transfers = std::make_shared<Transfers>();
  auto host = std::make_shared<RecordingHost>();
  host->focus = std::nullopt;  // away: any notice would show

  // Cancelled while running, twice: cancelled once, no notice.
  auto f = start_task(run_transfer(host, transfers, "t1", "x", TransferKind::Download, never_ends()));
  // The task registers t1 only once it runs, so the cancel is retried until it finds the entry.
  ASSERT_TRUE(wait_until([&] { return cancel_transfer(*transfers, "t1"); }));
  // Cancelling again must not change the single cancelled outcome.
  cancel_transfer(*transfers, "t1");
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  auto outcome = f.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Transfert annulé");
  EXPECT_FALSE(cancel_transfer(*transfers, "t1"));
  EXPECT_TRUE(host->notices.empty());

  // A permit stored before anyone waits ends the wait at once.
  auto signal = std::make_shared<CancelSignal>();
  signal->notify_one();
  signal->notify_one();
  EXPECT_TRUE(await_task(waited(signal)));
}

TEST(TransferFrame, ACancelWhileTheCommandPreparesReachesTheTransfer) {
  auto transfers = std::make_shared<Transfers>();
  auto host = std::make_shared<RecordingHost>();
  {
    // the command reserved the id on arrival; the user cancels before the transfer runs
    TransferReservation reserved(transfers, "early");
    // The reservation already registered the id, so the cancel is found and kept until
    // run_transfer takes it up.
    EXPECT_TRUE(cancel_transfer(*transfers, "early"));
    auto f = start_task(run_transfer(host, transfers, "early", "x", TransferKind::Download, never_ends()));
    ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
    auto outcome = f.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Transfert annulé");
    EXPECT_FALSE(cancel_transfer(*transfers, "early"));
  }
  // Leaving the scope ends the reservation, and run_transfer has already unregistered, so nothing
  // stays in running.
  EXPECT_TRUE(transfers->running.empty());

  // A command that ends before its transfer runs leaves nothing registered; an invalid id reserves nothing.
  { TransferReservation reserved(transfers, "gone"); }
  { TransferReservation reserved(transfers, "bad id"); }
  EXPECT_TRUE(transfers->running.empty());
  EXPECT_FALSE(cancel_transfer(*transfers, "gone"));

  // Without a cancel the reserved transfer runs to its end.
  TransferReservation reserved(transfers, "plain");
  auto clock = std::make_shared<ManualClock>();
  auto done =
      await_task(run_transfer(host, transfers, "plain", "x", TransferKind::Upload,
                              finishes(clock.get(), std::chrono::milliseconds(1), std::uint64_t(2)), clock));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 2u);
}

TEST(TransferFrame, CompletionNotices) {
  // Traced from the cases: focused and 2000 ms gives no notice, unfocused or unknown focus gives
  // one; a focused run of 5000 ms gives one while a focused 4999 ms failure gives none; a failure
  // notice body is the label, a middle dot and the error.
  struct Case {
    std::optional<bool> focus;
    int took_ms;
    bool ok;
    TransferKind kind;
    const char* title;  // empty: nothing shown
    const char* body;
  } cases[] = {
      {true, 2000, true, TransferKind::Download, "", ""},
      {false, 2000, true, TransferKind::Download, "Téléchargement terminé", "world.zip"},
      {std::nullopt, 2000, true, TransferKind::Upload, "Envoi terminé", "world.zip"},
      {true, 5000, true, TransferKind::Upload, "Envoi terminé", "world.zip"},
      {true, 4999, false, TransferKind::Upload, "", ""},
      {true, 6000, false, TransferKind::Upload, "Échec de l'envoi", "world.zip · boom"},
      {false, 0, false, TransferKind::Download, "Échec du téléchargement", "world.zip · boom"},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<RecordingHost>();
    host->focus = c.focus;
    auto clock = std::make_shared<ManualClock>();
    TransferOutcome outcome = c.ok ? TransferOutcome(std::uint64_t(3)) : TransferOutcome(fail("boom"));
    auto r =
        await_task(run_transfer(host, std::make_shared<Transfers>(), "id", "world.zip", c.kind,
                                finishes(clock.get(), std::chrono::milliseconds(c.took_ms), outcome), clock));
    EXPECT_EQ(r.ok(), c.ok);
    // An empty title marks the cases where no notice may appear.
    if (!*c.title) {
      EXPECT_TRUE(host->notices.empty()) << c.took_ms;
      continue;
    }
    ASSERT_EQ(host->notices.size(), 1u) << c.took_ms;
    EXPECT_EQ(host->notices[0].first, c.title);
    EXPECT_EQ(host->notices[0].second, c.body);
  }

  // An invalid id runs nothing and shows nothing.
  auto host = std::make_shared<RecordingHost>();
  host->focus = false;
  auto r = await_task(
      run_transfer(host, std::make_shared<Transfers>(), "bad id", "x", TransferKind::Upload, never_ends()));
  EXPECT_EQ(r.error(), "Identifiant de transfert invalide");
  EXPECT_TRUE(host->notices.empty());
}

TEST(TransferProgressEvents, Throttle) {
  auto host = std::make_shared<RecordingHost>();
  auto clock = std::make_shared<ManualClock>();
  // With total 100: 10 at 0 ms is sent, 20 at 10 ms is dropped, 100 is sent because it reaches the
  // total, and the add of 0 at 129 ms is sent because done still equals the total, although only
  // 119 ms passed since the last send.
  auto p = new_progress(host, "t", 100, clock);
  set_progress(*p, 10, std::nullopt);
  clock->advance(std::chrono::milliseconds(10));
  set_progress(*p, 20, std::nullopt);   // dropped
  set_progress(*p, 100, std::nullopt);  // completes the total: always sent
  clock->advance(std::chrono::milliseconds(119));
  add_progress(*p, 0);  // still complete
  ASSERT_EQ(host->events.size(), 3u);
  EXPECT_EQ(host->events[0].done, 10u);
  EXPECT_EQ(host->events[1].done, 100u);
  EXPECT_EQ(host->events[1].total, 100u);

  // Traced: 5 is sent at 129 ms, the second 5 at 248 ms (119 ms later) is dropped, and 50 of 70 at
  // 249 ms (120 ms later) is sent.
  auto q = new_progress(host, "u", std::nullopt, clock);
  add_progress(*q, 5);
  clock->advance(std::chrono::milliseconds(119));
  add_progress(*q, 5);  // dropped
  clock->advance(std::chrono::milliseconds(1));
  set_progress(*q, 50, 70);
  ASSERT_EQ(host->events.size(), 5u);
  // Index 3 is this progress's first event, sent with no total because none was given.
  EXPECT_EQ(host->events[3].total, std::nullopt);
  EXPECT_EQ(host->events[4].done, 50u);
  EXPECT_EQ(host->events[4].total, 70u);
}

}  // namespace
