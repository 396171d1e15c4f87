#include "api/rate_budget.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <unordered_map>

#include "util/http.h"

namespace vorn {

namespace {

std::optional<std::uint64_t> read_count(const http::Response& r, std::string_view name) {
  auto v = r.header(name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return out;
}

struct Registry {
  std::mutex mu;
  std::shared_ptr<Clock> clock;
  std::unordered_map<std::string, std::shared_ptr<RateBudget>> budgets;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

RateBudget::RateBudget(std::uint32_t default_limit, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), limit_(default_limit) {}

void RateBudget::forget_old(MonoTime now) {
  while (!sent_.empty() && sent_.front() + kRateWindow <= now) sent_.pop_front();
}

std::uint32_t RateBudget::own_share_locked() const {
  return std::max<std::uint32_t>(1,
                                 static_cast<std::uint32_t>(std::uint64_t(limit_) * kOwnSharePercent / 100));
}

Task<bool> RateBudget::admit(Urgency urgency, std::function<void()> on_wait) {
  for (;;) {
    MonoTime now = clock_->mono_now();
    MonoTime wake;
    {
      std::lock_guard lk(mu_);
      forget_old(now);
      if (now < blocked_until_) co_return false;
      const bool background = urgency == Urgency::Background;
      bool room = sent_.size() < (background ? own_share_locked() : limit_);
      bool counted = remaining_ && now < remaining_until_;
      if (room && counted) {
        // What the panel said is left, less what went out since, must still cover the room kept for others.
        std::int64_t left = std::int64_t(*remaining_) - sent_since_remaining_;
        std::int64_t kept = background ? std::int64_t(limit_) - own_share_locked() : 0;
        room = left > kept;
      }
      if (room) {
        sent_.push_back(now);
        ++sent_since_remaining_;
        co_return true;
      }
      if (!background) co_return false;
      wake = sent_.empty() ? now + kRateWindow : sent_.front() + kRateWindow;
      if (counted) wake = std::min(wake, remaining_until_);
    }
    if (on_wait) on_wait();
    co_await clock_->sleep_until(std::max(wake, now + std::chrono::milliseconds(1)));
  }
}

void RateBudget::learn(const http::Response& r) {
  MonoTime now = clock_->mono_now();
  auto limit = read_count(r, "x-ratelimit-limit");
  auto remaining = read_count(r, "x-ratelimit-remaining");
  std::optional<MonoTime> until;
  // Only the limiter's own refusal says the whole API is closed; a route's throttle leaves a count. The
  // limiter never names more than its own window: a longer wait is a route's throttle whose refusal happens
  // to leave no count (a backup throttle names up to ten minutes), and closes the API for a window at most.
  const auto longest = static_cast<std::uint64_t>(kRateWindow.count());
  if (r.status == 429 && remaining.value_or(0) == 0) {
    if (auto after = read_count(r, "retry-after")) {
      until = now + std::chrono::seconds(std::min(*after, longest));
    } else if (auto reset = read_count(r, "x-ratelimit-reset")) {
      std::uint64_t unix_now = clock_->unix_now();
      if (*reset > unix_now) until = now + std::chrono::seconds(std::min(*reset - unix_now, longest));
    }
  }
  std::lock_guard lk(mu_);
  if (limit && *limit > 0) limit_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(*limit, 1'000'000));
  if (remaining) {
    remaining_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(*remaining, 1'000'000));
    sent_since_remaining_ = 0;
    // A refusal's count of none left lasts as long as the panel said to wait, not a whole window.
    remaining_until_ = until ? *until : now + kRateWindow;
  }
  if (until && *until > blocked_until_) blocked_until_ = *until;
}

std::uint32_t RateBudget::limit() const {
  std::lock_guard lk(mu_);
  return limit_;
}

std::uint32_t RateBudget::own_share() const {
  std::lock_guard lk(mu_);
  return own_share_locked();
}

bool RateBudget::waiting_out() const {
  MonoTime now = clock_->mono_now();
  std::lock_guard lk(mu_);
  return now < blocked_until_;
}

MonoClock::duration RateBudget::period_for(std::size_t cost) const {
  std::uint32_t share = own_share();
  return std::chrono::duration_cast<MonoClock::duration>(kRateWindow) * static_cast<std::int64_t>(cost) /
         share;
}

std::shared_ptr<RateBudget> rate_budget(std::string_view base_url, ApiFamily family, std::string_view key) {
  // The limit is the user's: one budget per key, known here only by its hash.
  std::string id(base_url);
  id += family == ApiFamily::Client ? "\n/api/client\n" : "\n/api/application\n";
  id += std::to_string(std::hash<std::string_view>{}(key));
  Registry& reg = registry();
  std::lock_guard lk(reg.mu);
  auto& budget = reg.budgets[id];
  if (!budget)
    budget =
        std::make_shared<RateBudget>(family == ApiFamily::Client ? kClientRateLimit : kApplicationRateLimit,
                                     reg.clock ? reg.clock : system_clock());
  return budget;
}

void reset_rate_budgets(std::shared_ptr<Clock> clock) {
  Registry& reg = registry();
  std::lock_guard lk(reg.mu);
  reg.budgets.clear();
  reg.clock = std::move(clock);
}

}  // namespace vorn
