#pragma once
// A transfer host that shows nothing: for transfers run without a page or a desktop.
#include <functional>
#include <optional>
#include <string>

#include "files/transfers.h"

namespace vorn::test {

class NoHost : public TransferHost {
 public:
  void emit_transfer(const std::string&, std::uint64_t, std::optional<std::uint64_t>) override {}
  void with_main_focus(std::function<void(std::optional<bool>)> f) override { f(true); }
  void show_notice(std::string, std::string) override {}
};

}  // namespace vorn::test
