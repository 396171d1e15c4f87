/*
 * Builds an ApiClient for a FakePanel: it starts from panel_http_options, trusts the fake's own CA
 * and sets the timeout. The key defaults to the fake's client key and the timeout to fifteen
 * seconds.
 */
#pragma once
// Panel clients aimed at a fake panel.
#include <chrono>
#include <memory>
#include <string>

#include "api/panel_client.h"
#include "peers/fake_panel.h"

namespace vorn::test {

inline ApiClient api_for(const FakePanel& fake, std::string key = FakePanel::kClientKey,
                         std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  http::ClientOptions o = panel_http_options();
  o.ca_pem = fake.ca_pem();
  o.timeout = timeout;
  return ApiClient{fake.base_url(), std::move(key), std::make_shared<http::Client>(o)};
}

}  // namespace vorn::test
