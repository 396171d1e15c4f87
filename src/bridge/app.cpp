#include "bridge/app.h"

#include <nlohmann/json.hpp>

namespace vorn {

Channel::Channel(std::shared_ptr<App> app, std::string id) : app_(std::move(app)), id_(std::move(id)) {}

void Channel::send(const nlohmann::json& message) {
  // Number and hand over under one lock, so the index order is the order the page receives.
  std::lock_guard lk(mu_);
  nlohmann::json msg = {{"type", "channel"}, {"channel", id_}, {"index", next_++}, {"message", message}};
  app_->broadcast(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Channel::~Channel() {
  nlohmann::json msg = {{"type", "channel-end"}, {"channel", id_}, {"count", next_}};
  app_->broadcast(msg.dump());
}

}  // namespace vorn
