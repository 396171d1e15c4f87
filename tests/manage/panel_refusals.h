#pragma once
// What a server-settings request answers when the panel refuses it, cannot be read or cannot be reached:
// one table for every command, run against a scripted route of the fake panel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "peers/fake_panel.h"
#include "util/result.h"

namespace vorn::test {

struct Refusal {
  nlohmann::json route;  // status, body or raw
  std::string message;
};

inline constexpr const char* kRefusedText =
    "Accès refusé : ce compte n'a pas la permission nécessaire sur ce serveur";
inline constexpr const char* kGoneText = "Élément introuvable (supprimé entre-temps ?)";
inline constexpr const char* kRateText = "Trop de requêtes : limite de l'API atteinte, réessaie dans un instant";
inline constexpr const char* kUnreadableText = "Réponse illisible : error decoding response body";

inline nlohmann::json envelope(int status, const char* detail) {
  return nlohmann::json{
      {"errors", nlohmann::json::array({{{"code", "X"}, {"status", std::to_string(status)}, {"detail", detail}}})}};
}

// The statuses every request shares; `reads_body` adds the 2xx replies that are not JSON.
inline std::vector<Refusal> panel_refusals(bool reads_body) {
  std::vector<Refusal> out = {
      {{{"status", 401}, {"body", envelope(401, "Unauthenticated.")}}, kRefusedText},
      {{{"status", 403}, {"body", envelope(403, "This action is unauthorized.")}}, kRefusedText},
      {{{"status", 404}, {"body", envelope(404, "Not found.")}}, kGoneText},
      {{{"status", 429}, {"body", envelope(429, "Too Many Attempts.")}}, kRateText},
      {{{"status", 500}, {"body", envelope(500, "x")}}, "Le panel a répondu 500 Internal Server Error : x"},
      {{{"status", 502}, {"raw", "<html>Bad gateway</html>"}}, "Le panel a répondu 502 Bad Gateway"},
  };
  if (reads_body) {
    out.push_back({{{"status", 204}}, kUnreadableText});
    out.push_back({{{"status", 200}, {"raw", "<html>login</html>"}}, kUnreadableText});
  }
  return out;
}

// Runs `send` once per refusal, with the fake panel answering `method` `path` as the refusal says, and
// expects the refusal's message.
template <class Send>
void expect_refusals(FakePanel& fake, const std::string& method, const std::string& path, bool reads_body,
                     Send&& send) {
  for (const Refusal& r : panel_refusals(reads_body)) {
    nlohmann::json route = r.route;
    route["method"] = method;
    route["path"] = path;
    fake.set("routes", nlohmann::json::array({route}));
    auto got = send();
    ASSERT_FALSE(got) << route.dump();
    EXPECT_EQ(got.error(), r.message) << route.dump();
  }
  fake.set("routes", nlohmann::json::array());
}

}  // namespace vorn::test
