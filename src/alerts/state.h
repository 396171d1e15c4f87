#pragma once
// The alert book in force and the outcome of the last delivery to each webhook, held by the monitor. The
// book is replaced whole (a save, an import) and read through copies; the statuses are never saved.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "alerts/book.h"
#include "alerts/context.h"
#include "util/http.h"

namespace vorn {

struct DeliveryStatus {
  bool ok = false;
  std::uint64_t at = 0;  // Unix seconds when the delivery ended
  std::optional<std::string> error;

  bool operator==(const DeliveryStatus&) const = default;
};

using DeliveryStatuses = std::unordered_map<std::string, DeliveryStatus>;

struct AlertState {
  mutable std::shared_mutex book_mu;
  AlertBook book;

  // The one client of every webhook delivery; set once by the setup step, absent when it could not be
  // built.
  std::optional<http::Client> client;

  mutable std::mutex status_mu;
  DeliveryStatuses statuses;
  // The webhook ids of the book in force: a delivery that ends after its webhook was removed records
  // nothing.
  std::unordered_set<std::string> webhook_ids;

  // Starts the enabled automations that the rule of a fired alert triggers; set once by the setup step.
  std::function<void(const std::string& rule_id, const AlertContext& context)> start_automations;
};

// A copy of the book in force.
AlertBook alert_book_snapshot(const AlertState& state);
DeliveryStatuses delivery_status_snapshot(const AlertState& state);
// Forgets the statuses of webhooks the new book does not hold, then puts the book in force.
void install_alert_book(AlertState& state, AlertBook book);
// Records the outcome of a delivery to a webhook of the book in force.
void record_delivery(AlertState& state, const std::string& webhook_id, DeliveryStatus status);

}  // namespace vorn
