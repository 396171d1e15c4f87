// The fake panel's routes for the Application API beyond the overview lists.
#include "peers/fake_panel_routes.h"

namespace vorn::test {

std::optional<FakeReply> fake_admin_routes(FakeContext& ctx, const FakeRequest& req) {
  return std::nullopt;
}

}  // namespace vorn::test
