// The fake panel's routes for the daemon's WebSocket credentials.
#include "peers/fake_panel_routes.h"

namespace vorn::test {

std::optional<FakeReply> fake_console_routes(FakeContext& ctx, const FakeRequest& req) {
  return std::nullopt;
}

}  // namespace vorn::test
