/*
 * Guards the book with a shared mutex, for many readers and one replacer, and the statuses with a
 * separate mutex; both snapshot functions hand back copies.
 */
#include "alerts/state.h"

namespace vorn {

AlertBook alert_book_snapshot(const AlertState& state) {
  std::shared_lock lk(state.book_mu);
  return state.book;
}

DeliveryStatuses delivery_status_snapshot(const AlertState& state) {
  std::lock_guard lk(state.status_mu);
  return state.statuses;
}

// Prunes the statuses and replaces webhook_ids before swapping the book.
void install_alert_book(AlertState& state, AlertBook book) {
  {
    std::unordered_set<std::string> ids;
    for (auto& w : book.webhooks) ids.insert(w.id);
    std::lock_guard lk(state.status_mu);
    std::erase_if(state.statuses, [&](const auto& entry) { return !ids.count(entry.first); });
    state.webhook_ids = std::move(ids);
  }
  // The previous book is moved here and freed after book_mu is released, so readers are not held
  // up while it is destroyed.
  AlertBook old;
  {
    std::unique_lock lk(state.book_mu);
    old = std::exchange(state.book, std::move(book));
  }
}

void record_delivery(AlertState& state, const std::string& webhook_id, DeliveryStatus status) {
  std::lock_guard lk(state.status_mu);
  if (!state.webhook_ids.count(webhook_id)) return;
  state.statuses[webhook_id] = std::move(status);
}

}  // namespace vorn
