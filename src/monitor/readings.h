#pragma once
// Readings of a panel's servers that its rate budget holds back. A reading whose requests have to wait for
// room in the budget takes minutes on a large panel (or while the user's own actions spend the limit);
// whoever would rather not wait that long (the monitor pass, a list the user asked for fresh, a poll that
// has figures to show) leaves the reading to go on by itself and to store its figures when it ends.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "api/panel_client.h"
#include "api/servers.h"
#include "util/asio_fwd.h"
#include "util/async_mutex.h"
#include "util/result.h"

namespace vorn {

using Listing = Result<std::vector<ServerSummary>>;

// One kind of reading of one panel, and who wants to know when one of them is held back.
class ReadingWatch : public std::enable_shared_from_this<ReadingWatch> {
 public:
  // Watches one reading made through `client`: from now on the client's first wait for room marks the
  // reading as held back, until the scope ends (after the reading's last request).
  class Scope {
   public:
    Scope(ReadingWatch& watch, ApiClient& client);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::shared_ptr<ReadingWatch> watch_;
    std::shared_ptr<std::atomic<bool>> held_;
  };

  // Whether a reading under way is held back.
  bool held() const;

  // Whether the caller of a reading has stopped waiting for it.
  using Left = std::shared_ptr<const std::atomic<bool>>;
  // Runs `reading` in a task of its own and waits for its outcome; answers nothing instead as soon as a
  // reading of this watch is held back (at once, without starting anything, when one already is), and the
  // reading goes on alone. An exception of the reading reaches the caller.
  Task<std::optional<Listing>> read_unless_held(std::function<Task<Listing>(Left)> reading);

 private:
  struct Ask;

  void hold();
  void release();
  // Registers `ask`, unless a reading is held back already (then false).
  bool watch(const std::shared_ptr<Ask>& ask);
  void unwatch(const std::shared_ptr<Ask>& ask);

  mutable std::mutex mu_;
  std::size_t held_ = 0;  // readings under way that waited for room
  std::vector<std::shared_ptr<Ask>> watchers_;
};

// A panel's readings: one monitor refresh of its own servers at a time, and the watches of those readings
// and of the readings of every server its key may see.
struct PanelReadings {
  AsyncMutex refresh_lock;
  std::shared_ptr<ReadingWatch> own = std::make_shared<ReadingWatch>();
  std::shared_ptr<ReadingWatch> all = std::make_shared<ReadingWatch>();
};

}  // namespace vorn
