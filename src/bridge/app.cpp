#include "bridge/app.h"

#include <nlohmann/json.hpp>

namespace vorn {

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json msg = {{"type", "event"}, {"event", std::string(event)}, {"payload", payload}};
  broadcast(msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {}, nullptr);
}

// What a channel's page has not taken yet, shared by the channel and the receipts of its messages (which
// may outlive it).
struct ChannelBudget {
  std::mutex mu;
  std::size_t pending = 0;
  std::function<void()> wake;

  void take(std::size_t cost) {
    std::lock_guard lk(mu);
    pending += cost;
  }
  void release(std::size_t cost) {
    std::function<void()> woken;
    {
      std::lock_guard lk(mu);
      pending -= cost;
      if (wake && pending <= Channel::kBudgetBytes / 2) std::swap(woken, wake);
    }
    if (woken) woken();
  }
};

namespace {

// Travels with one message to the page; the page took it (or never will) when the host lets go of it.
struct Receipt {
  Receipt(std::shared_ptr<ChannelBudget> b, std::size_t c) : budget(std::move(b)), cost(c) {
    budget->take(cost);
  }
  ~Receipt() { budget->release(cost); }
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;
  std::shared_ptr<ChannelBudget> budget;
  std::size_t cost;
};

}  // namespace

Channel::Channel(std::shared_ptr<App> app, std::string id)
    : app_(std::move(app)), id_(std::move(id)), budget_(std::make_shared<ChannelBudget>()) {}

void Channel::bind_page(std::string page) {
  std::lock_guard lk(mu_);
  page_ = std::move(page);
}

bool Channel::send(const nlohmann::json& message) {
  return send_text(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Channel::send_text(std::string_view json_text) {
  // Number and hand over under one lock, so the index order is the order the page receives.
  std::lock_guard lk(mu_);
  if (!page_.empty() && !app_->page_alive(page_)) return false;
  std::string msg = R"({"type":"channel","channel":)";
  msg += nlohmann::json(id_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  msg += R"(,"index":)";
  msg += std::to_string(next_++);
  msg += R"(,"message":)";
  msg += json_text;
  msg += '}';
  auto receipt = std::make_shared<Receipt>(budget_, msg.size() + kMessageCost);
  app_->broadcast(std::move(msg), page_, std::move(receipt));
  return true;
}

bool Channel::has_room(const std::function<void()>& wake) {
  {
    std::lock_guard lk(budget_->mu);
    if (budget_->pending < kBudgetBytes) return true;
    budget_->wake = wake;
  }
  // A page that is gone may never let go of what it was sent.
  std::lock_guard lk(mu_);
  return !page_.empty() && !app_->page_alive(page_);
}

Channel::~Channel() {
  nlohmann::json msg = {{"type", "channel-end"}, {"channel", id_}, {"count", next_}};
  app_->broadcast(msg.dump(), page_, nullptr);
}

}  // namespace vorn
