#pragma once
// Each panel's request budget. A panel limits how many requests one user makes a minute, its client API and
// its Application API separately, and tells the limit on its answers. Vorn keeps its own polling to at most
// 60% of that limit in any minute, leaving room for the user's browser and other tools, and waits the
// limiter's refusal out: after a 429 that leaves nothing of the limit, nothing is sent to that API of the
// panel before the time the panel named, one window at most (the limiter never names more). A 429 while the
// limit still has room is one route's own throttle (a panel allows only so many backups in ten minutes): it
// refuses that request alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/clock.h"

namespace vorn {

namespace http {
struct Response;
}

enum class ApiFamily { Client, Application };

inline constexpr std::uint32_t kClientRateLimit = 720;
inline constexpr std::uint32_t kApplicationRateLimit = 240;
inline constexpr std::chrono::seconds kRateWindow{60};
inline constexpr std::uint32_t kOwnSharePercent = 60;

class RateBudget {
 public:
  RateBudget(std::uint32_t default_limit, std::shared_ptr<Clock> clock);

  // Takes a place for one request in the current window. A background request waits until there is room
  // (at most one window at a time), calling `on_wait` (when given) each time before it waits; an asked one
  // never waits. False: the request must not be sent, because the panel asked to wait or, for an asked
  // request, because the limit is reached.
  Task<bool> admit(Urgency urgency, std::function<void()> on_wait = {});
  // Learns from an answer: the limit and what is left of it, and after the limiter's 429 (none left, or no
  // count given) the time to wait (Retry-After in seconds, else X-RateLimit-Reset in Unix seconds, one
  // window at most), until which its count of none left holds.
  void learn(const http::Response& r);

  std::uint32_t limit() const;
  // Vorn's own share of the limit in one window, at least one request.
  std::uint32_t own_share() const;
  // Whether a 429's waiting time has not passed yet.
  bool waiting_out() const;
  // The shortest period at which `cost` requests each time stay within the own share.
  MonoClock::duration period_for(std::size_t cost) const;

 private:
  // The caller holds mu_.
  void forget_old(MonoTime now);
  std::uint32_t own_share_locked() const;

  std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::uint32_t limit_;
  std::deque<MonoTime> sent_;  // requests admitted in the last window, oldest first
  // The panel's last count of what is left, valid until remaining_until_, less what was sent since.
  std::optional<std::uint32_t> remaining_;
  std::uint32_t sent_since_remaining_ = 0;
  MonoTime remaining_until_{};
  MonoTime blocked_until_{};
};

// The budget of one API of one panel for one key (kept by a hash of the key), made on first use.
std::shared_ptr<RateBudget> rate_budget(std::string_view base_url, ApiFamily family, std::string_view key);
// Forgets every budget; those made from now on measure time with `clock` (nullptr: the system's). Tests.
void reset_rate_budgets(std::shared_ptr<Clock> clock = nullptr);

}  // namespace vorn
