// The fake panel's routes for files and signed transfer URLs.
#include "peers/fake_panel_routes.h"

namespace vorn::test {

std::optional<FakeReply> fake_files_routes(FakeContext& ctx, const FakeRequest& req) {
  return std::nullopt;
}

}  // namespace vorn::test
