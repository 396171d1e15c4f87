// The fake panel's routes for server management: backups, schedules, databases, sub-users, network, start-up,
// details, activity.
#include "peers/fake_panel_routes.h"

namespace vorn::test {

std::optional<FakeReply> fake_manage_routes(FakeContext& ctx, const FakeRequest& req) {
  return std::nullopt;
}

}  // namespace vorn::test
