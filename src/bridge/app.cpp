#include "bridge/app.h"

#include <nlohmann/json.hpp>

namespace vorn {

void App::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json msg = {{"type", "event"}, {"event", std::string(event)}, {"payload", payload}};
  broadcast(msg.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Channel::Channel(std::shared_ptr<App> app, std::string id) : app_(std::move(app)), id_(std::move(id)) {}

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
  app_->broadcast(std::move(msg));
  return true;
}

Channel::~Channel() {
  nlohmann::json msg = {{"type", "channel-end"}, {"channel", id_}, {"count", next_}};
  app_->broadcast(msg.dump());
}

}  // namespace vorn
