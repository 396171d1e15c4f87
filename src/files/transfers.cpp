/*
 * Keeps a registry that maps each running transfer's id to a CancelSignal, and runs every transfer
 * as a race between its work and that signal. A command can reserve its id early with
 * TransferReservation, and run_transfer then claims the reserved signal, so a cancel that arrives
 * before the work starts leaves a permit that the wait takes at once. Progress is counted in
 * TransferProgress and passed to the host no more often than every 120 ms, except when a known
 * total is reached. When the race ends, the id is removed only if it still maps to this run's
 * signal, and the completion notice is decided on the main window's thread.
 */
#include "files/transfers.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace vorn {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

struct CancelSignal::Waiter {
  virtual ~Waiter() = default;
  virtual void complete(boost::system::error_code ec) = 0;
};

namespace {

// The parked handler of a pending wait. Its tracked work keeps the handler's executor from running
// out of work while the handler waits.
template <class Handler>
struct WaiterImpl final : CancelSignal::Waiter {
  using Work =
      decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler, asio::any_io_executor>>(),
                            asio::execution::outstanding_work.tracked));
  Handler handler;
  Work work;
  WaiterImpl(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) {}
  void complete(boost::system::error_code ec) override {
    // Posting runs the handler on its own executor rather than on the thread that calls notify_one
    // or cancels.
    asio::post(work, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }
};

// Checked in plain ASCII: "abc-12" passes, while "a_b", "" and any id of 65 or more characters
// fail.
bool valid_transfer_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char ch : id)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-'))
      return false;
  return true;
}

// The racing operators need values that can be made empty.
Task<std::optional<TransferOutcome>> optional_of(Task<TransferOutcome> work) {
  co_return co_await std::move(work);
}

}  // namespace

CancelSignal::CancelSignal() = default;
CancelSignal::~CancelSignal() = default;

void CancelSignal::notify_one() {
  // The waiter is taken out under the lock and completed after it is released. Several notifies
  // with nobody waiting still leave only one permit.
  std::unique_ptr<Waiter> w;
  {
    std::lock_guard lk(mu_);
    if (waiter_)
      w = std::move(waiter_);
    else
      permit_ = true;
  }
  if (w) w->complete({});
}

Task<void> CancelSignal::wait() {
  // Runs when the co_await starts, with the coroutine's handler. It either completes at once by
  // taking a stored permit, or parks the handler as waiter_.
  auto init = [this](auto handler) {
    using Handler = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler, asio::any_io_executor());
    auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    auto w = std::make_unique<WaiterImpl<Handler>>(std::move(handler), std::move(work));
    std::unique_lock lk(mu_);
    if (permit_) {
      permit_ = false;
      lk.unlock();
      w->complete({});
      return;
    }
    if (slot.is_connected()) {
      // The slot handler takes the waiter under the same lock that notify_one uses, so whichever
      // of the two comes second finds it empty and completes nothing. With use_awaitable,
      // operation_aborted makes the co_await throw.
      slot.assign([this](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        std::unique_ptr<Waiter> mine;
        {
          std::lock_guard g(mu_);
          mine = std::move(waiter_);
        }
        if (mine) mine->complete(asio::error::operation_aborted);
      });
    }
    // Still under the lock taken for the permit check, so a notify_one cannot slip in between that
    // check and parking the waiter.
    waiter_ = std::move(w);
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
      std::move(init), asio::use_awaitable);
}

Result<std::shared_ptr<CancelSignal>> register_transfer(Transfers& t, std::string_view id) {
  if (!valid_transfer_id(id)) return fail(kBadTransferId);
  auto signal = std::make_shared<CancelSignal>();
  std::lock_guard lk(t.mu);
  // Assignment replaces any signal already stored under this id. The older transfer keeps its own
  // pointer but can no longer be cancelled by id.
  t.running[std::string(id)] = signal;
  return signal;
}

void unregister_transfer(Transfers& t, std::string_view id, const std::shared_ptr<CancelSignal>& own) {
  std::lock_guard lk(t.mu);
  auto it = t.running.find(std::string(id));
  if (it != t.running.end() && it->second == own) t.running.erase(it);
}

bool cancel_transfer(Transfers& t, std::string_view id) {
  std::lock_guard lk(t.mu);
  auto it = t.running.find(std::string(id));
  if (it == t.running.end()) return false;
  // With nobody waiting, this stores the permit, so a cancel sent before the race begins still
  // wins it.
  it->second->notify_one();
  return true;
}

TransferReservation::TransferReservation(std::shared_ptr<Transfers> transfers, std::string_view id)
    : transfers_(std::move(transfers)), id_(id) {
  // For an invalid id, signal_ stays null and the destructor does nothing.
  if (auto signal = register_transfer(*transfers_, id_)) {
    signal_ = std::move(*signal);
    std::lock_guard lk(transfers_->mu);
    // Marked as reserved apart from running, so that claim_transfer can tell a reserved id from
    // one that is merely registered.
    transfers_->reserved.insert(id_);
  }
}

TransferReservation::~TransferReservation() {
  if (!signal_) return;
  {
    std::lock_guard lk(transfers_->mu);
    transfers_->reserved.erase(id_);
  }
  // The entry is removed only if it still holds this signal. Once the transfer has claimed it, the
  // reservation and the transfer remove the same pointer, whichever ends first.
  unregister_transfer(*transfers_, id_, signal_);
}

namespace {

// The signal reserved under `id`, taken over once; else a new registration (which replaces any other).
Result<std::shared_ptr<CancelSignal>> claim_transfer(Transfers& t, std::string_view id) {
  {
    std::lock_guard lk(t.mu);
    // Erasing the mark makes the takeover happen once. A second claim of the same id falls through
    // and registers a new signal that replaces this one.
    if (t.reserved.erase(std::string(id)) > 0)
      if (auto it = t.running.find(std::string(id)); it != t.running.end()) return it->second;
  }
  // With no reservation, the id is validated and registered here; an invalid id fails before any
  // work starts.
  return register_transfer(t, id);
}

}  // namespace

std::shared_ptr<TransferProgress> new_progress(std::shared_ptr<TransferHost> host, std::string id,
                                               std::optional<std::uint64_t> total,
                                               std::shared_ptr<Clock> clock) {
  auto p = std::make_shared<TransferProgress>();
  p->host = std::move(host);
  p->id = std::move(id);
  p->total = total;
  p->clock = std::move(clock);
  return p;
}

void set_progress(TransferProgress& p, std::uint64_t done, std::optional<std::uint64_t> total) {
  p.done.store(done);
  // A later call without a total keeps the one already known.
  if (total) {
    std::lock_guard lk(p.total_mu);
    p.total = total;
  }
  emit_progress(p);
}

void add_progress(TransferProgress& p, std::uint64_t bytes) {
  p.done.fetch_add(bytes);
  emit_progress(p);
}

void emit_progress(TransferProgress& p) {
  std::optional<std::uint64_t> total;
  {
    std::lock_guard lk(p.total_mu);
    total = p.total;
  }
  std::uint64_t done = p.done.load();
  {
    std::lock_guard lk(p.emit_mu);
    bool complete = total && done >= *total;
    MonoTime now = p.clock->mono_now();
    // For example, with the last event at 1000 ms, a call at 1050 ms is skipped and one at 1130 ms
    // emits. A total reached, say done 1000 of 1000, always emits. A clock that reads earlier than
    // the last event does not hold an event back.
    if (!complete && p.last_emit && now >= *p.last_emit && now - *p.last_emit < kProgressInterval) return;
    p.last_emit = now;
  }
  // The host is called after emit_mu is released.
  if (p.host) p.host->emit_transfer(p.id, done, total);
}

ProgressSetter progress_setter(std::shared_ptr<TransferProgress> p) {
  return [p = std::move(p)](std::uint64_t done, std::optional<std::uint64_t> total) {
    set_progress(*p, done, total);
  };
}

ProgressAdder progress_adder(std::shared_ptr<TransferProgress> p) {
  return [p = std::move(p)](std::uint64_t bytes) { add_progress(*p, bytes); };
}

void notify_completion(const std::shared_ptr<TransferHost>& host, TransferKind kind, const std::string& label,
                       const TransferOutcome& outcome, MonoTime started, Clock& clock) {
  // Cancellation is recognised by its message text, so any failure carrying that text shows no
  // notice.
  if (!outcome && outcome.error() == kTransferCancelled) return;
  bool long_transfer = elapsed_at_least(started, clock.mono_now(), std::chrono::seconds(5));
  std::string title;
  if (kind == TransferKind::Download)
    title = outcome ? "Téléchargement terminé" : "Échec du téléchargement";
  else
    title = outcome ? "Envoi terminé" : "Échec de l'envoi";
  std::string body = outcome ? label : label + " · " + outcome.error();
  // The focus belongs to the window's thread: the decision is made there.
  host->with_main_focus([h = host, long_transfer, title = std::move(title),
                         body = std::move(body)](std::optional<bool> focused) mutable {
    // No main window, or focus that cannot be read, counts as away.
    bool away = !focused || !*focused;
    if (away || long_transfer) h->show_notice(std::move(title), std::move(body));
  });
}

Task<TransferOutcome> run_transfer(std::shared_ptr<TransferHost> host, std::shared_ptr<Transfers> transfers,
                                   std::string id, std::string label, TransferKind kind,
                                   Task<TransferOutcome> work, std::shared_ptr<Clock> clock) {
  auto signal = claim_transfer(*transfers, id);
  if (!signal) co_return std::move(signal).take_error();
  MonoTime started = clock->mono_now();
  // The || operator completes with whichever side finishes first and cancels the other. Index 0
  // means the work ended.
  auto raced = co_await (optional_of(std::move(work)) || (*signal)->wait());
  TransferOutcome outcome = fail(kTransferCancelled);
  // The outcome stays "Transfert annulé" unless the work side won and produced a value.
  if (raced.index() == 0 && std::get<0>(raced)) outcome = std::move(*std::get<0>(raced));
  // Passing this run's own signal leaves alone any newer transfer that registered under the same
  // id meanwhile.
  unregister_transfer(*transfers, id, *signal);
  notify_completion(host, kind, label, outcome, started, *clock);
  co_return outcome;
}

}  // namespace vorn
