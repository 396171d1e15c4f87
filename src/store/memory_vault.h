#pragma once
// A vault held in memory, for tests and the test host: nothing survives the process.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/vault.h"

namespace vorn {

class MemoryVault : public Vault {
 public:
  Answer get(const std::string& user) override;
  Answer set(const std::string& user, const std::string& secret) override;
  Answer erase(const std::string& user) override;

  // While set, every operation answers Unavailable with this description, as a locked vault does.
  void set_unavailable(std::optional<std::string> description);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
  std::optional<std::string> unavailable_;
};

}  // namespace vorn
