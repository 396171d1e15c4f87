/*
 * Keeps credentials in a map behind one mutex. Each of get, set and erase takes the lock and
 * answers Unavailable with the stored description while set_unavailable has set one. Otherwise it
 * works on the map, so a test can switch the vault between reachable and locked at any moment.
 */
#include "store/memory_vault.h"

namespace vorn {

Vault::Answer MemoryVault::get(const std::string& user) {
  std::lock_guard lk(mu_);
  if (unavailable_) return {Status::Unavailable, *unavailable_};
  auto it = entries_.find(user);
  if (it == entries_.end()) return {Status::Missing, "No matching credential found"};
  return {Status::Ok, it->second};
}

Vault::Answer MemoryVault::set(const std::string& user, const std::string& secret) {
  std::lock_guard lk(mu_);
  if (unavailable_) return {Status::Unavailable, *unavailable_};
  entries_[user] = secret;
  // A default Answer is Ok with empty text.
  return {};
}

Vault::Answer MemoryVault::erase(const std::string& user) {
  std::lock_guard lk(mu_);
  if (unavailable_) return {Status::Unavailable, *unavailable_};
  if (entries_.erase(user) == 0) return {Status::Missing, "No matching credential found"};
  return {};
}

void MemoryVault::set_unavailable(std::optional<std::string> description) {
  std::lock_guard lk(mu_);
  unavailable_ = std::move(description);
}

std::size_t MemoryVault::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

}  // namespace vorn
