#pragma once
// Server creation and suspension over the Application API.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/panel_client.h"
#include "util/asio_fwd.h"
#include "util/result.h"

namespace vorn {

class JsonIn;

// The page's new-server form. Absent optional keys take the defaults below; null or a value of another
// type refuses the whole form.
struct NewServer {
  std::string name;
  std::string description;
  std::uint64_t user_id = 0;
  std::uint64_t egg_id = 0;
  std::string docker_image;
  std::string startup;
  std::map<std::string, std::string> environment;  // ordered by name, bytewise
  std::uint64_t memory_mb = 0;                     // 0: unlimited
  std::int64_t swap_mb = 0;                        // -1: unlimited, 0: none
  std::uint64_t disk_mb = 0;
  std::uint64_t cpu_pct = 0;
  std::uint64_t io = 500;
  std::uint32_t databases = 0;
  std::uint32_t allocations = 0;
  std::uint32_t backups = 0;
  std::uint64_t allocation_id = 0;
  std::vector<std::uint64_t> extra_allocations;
  bool start_on_completion = true;
};

// The form as the page sends it (camelCase keys).
NewServer read_new_server(JsonIn& in);

// The form's checks in order; the first failing one answers its message.
Result<void> check_new_server(const NewServer& s);

// The creation request's body (keys sorted): names, image and start-up trimmed.
nlohmann::json new_server_body(const NewServer& s);

// Checks the form, creates the server and answers its admin server summary.
Task<Result<std::string>> admin_server_create(const ApiClient& c, const NewServer& s);

// Suspends (true) or unsuspends (false) the server with the panel's numeric id.
Task<Result<void>> admin_server_suspend(const ApiClient& c, std::uint64_t server_id, bool suspended);

}  // namespace vorn
