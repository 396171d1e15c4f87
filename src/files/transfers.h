#pragma once
// The running file transfers and what every transfer shares: the registry of transfer ids and their cancel
// signals, the throttled progress events, the frame that races a transfer's work against its cancel signal,
// and the completion notice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "util/asio_fwd.h"
#include "util/clock.h"
#include "util/result.h"

namespace vorn {

inline constexpr const char* kTransferCancelled = "Transfert annulé";
inline constexpr const char* kBadTransferId = "Identifiant de transfert invalide";

// A one-permit notification: notify_one wakes the waiter, or stores one permit when nobody waits; a wait
// takes a stored permit at once.
class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  void notify_one();
  // Completes when a permit is there. Cancellable through the awaiting coroutine.
  Task<void> wait();

  struct Waiter;

 private:
  std::mutex mu_;
  bool permit_ = false;
  std::unique_ptr<Waiter> waiter_;
};

struct Transfers {
  static constexpr std::string_view state_key = "transfers";
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<CancelSignal>> running;
  // ids reserved by their command and not yet taken over by their transfer
  std::unordered_set<std::string> reserved;
};

// 1 to 64 ASCII letters, digits or '-'; else "Identifiant de transfert invalide". A second registration of
// an id replaces the first in the registry.
Result<std::shared_ptr<CancelSignal>> register_transfer(Transfers& t, std::string_view id);
// Removes the entry of `id` only while it still holds `own`: a transfer that was replaced under its id by a
// newer one leaves the newer one cancellable.
void unregister_transfer(Transfers& t, std::string_view id, const std::shared_ptr<CancelSignal>& own);
// Notifies the signal of `id` and answers true; false when no transfer runs under that id.
bool cancel_transfer(Transfers& t, std::string_view id);

// Holds a transfer's id from the moment its command arrives until the command ends, so that a cancel sent
// while the command still checks its destination, finds its panel or opens its files reaches the transfer
// once it runs (the transfer takes the reserved signal over). An invalid id reserves nothing: the transfer
// refuses it itself.
class TransferReservation {
 public:
  TransferReservation(std::shared_ptr<Transfers> transfers, std::string_view id);
  ~TransferReservation();
  TransferReservation(const TransferReservation&) = delete;
  TransferReservation& operator=(const TransferReservation&) = delete;

 private:
  std::shared_ptr<Transfers> transfers_;
  std::string id_;
  std::shared_ptr<CancelSignal> signal_;
};

// What transfers tell the shell: progress events, and the completion notice with the state of the main
// window that decides it.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // Emits "vorn://transfer" to every page with the payload {"id","done","total"}.
  virtual void emit_transfer(const std::string& id, std::uint64_t done,
                             std::optional<std::uint64_t> total) = 0;
  // Calls `f` where the main window can be looked at, with its focus (nothing: no main window, or its focus
  // cannot be read).
  virtual void with_main_focus(std::function<void(std::optional<bool>)> f) = 0;
  // Shows a desktop notification (French texts; the shell translates).
  virtual void show_notice(std::string title, std::string body) = 0;
};

struct TransferProgress {
  std::shared_ptr<TransferHost> host;
  std::string id;
  std::atomic<std::uint64_t> done{0};
  std::mutex total_mu;
  std::optional<std::uint64_t> total;
  std::mutex emit_mu;
  std::optional<MonoTime> last_emit;
  std::shared_ptr<Clock> clock;
};

inline constexpr std::chrono::milliseconds kProgressInterval{120};

std::shared_ptr<TransferProgress> new_progress(std::shared_ptr<TransferHost> host, std::string id,
                                               std::optional<std::uint64_t> total,
                                               std::shared_ptr<Clock> clock = system_clock());
void set_progress(TransferProgress& p, std::uint64_t done, std::optional<std::uint64_t> total);
void add_progress(TransferProgress& p, std::uint64_t bytes);
// Emits unless an event went out less than 120 ms ago and this one does not complete a known total.
void emit_progress(TransferProgress& p);

using ProgressSetter = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;
using ProgressAdder = std::function<void(std::uint64_t bytes)>;
ProgressSetter progress_setter(std::shared_ptr<TransferProgress> p);
ProgressAdder progress_adder(std::shared_ptr<TransferProgress> p);

enum class TransferKind { Download, Upload };

// Bytes written (downloads) or files sent (uploads), or the message.
using TransferOutcome = Result<std::uint64_t>;

// Shows the completion notice when the user is away (no main window, focus unknown or elsewhere) or the
// transfer took 5 seconds or more; never for a cancelled transfer.
void notify_completion(const std::shared_ptr<TransferHost>& host, TransferKind kind, const std::string& label,
                       const TransferOutcome& outcome, MonoTime started, Clock& clock);

// Registers the id (or takes over its reservation), races `work` against its cancel signal ("Transfert
// annulé" when the signal wins; the work is then dropped where it stands), unregisters, and shows the
// completion notice.
Task<TransferOutcome> run_transfer(std::shared_ptr<TransferHost> host, std::shared_ptr<Transfers> transfers,
                                   std::string id, std::string label, TransferKind kind,
                                   Task<TransferOutcome> work, std::shared_ptr<Clock> clock = system_clock());

}  // namespace vorn
