// The one rule for panel URLs.
#include <gtest/gtest.h>

#include "api/panel_client.h"

using namespace vorn;

namespace {

constexpr const char* kInvalid = "URL invalide";
constexpr const char* kScheme = "L'URL doit commencer par http:// ou https://";

TEST(NormalizeBaseUrl, Table) {
  struct Case {
    const char* in;
    const char* out;  // normalised URL, or one of the two messages
  } cases[] = {
      {"https://panel.example.com", "https://panel.example.com"},
      {"  https://panel.example.com/  ", "https://panel.example.com"},
      {"\u00a0https://panel.example.com\u3000", "https://panel.example.com"},
      {"HTTPS://Panel.Example.COM/", "https://panel.example.com"},
      {"https://panel.example.com:443/", "https://panel.example.com"},
      {"http://panel.example.com:80", "http://panel.example.com"},
      {"http://panel.example.com:443", "http://panel.example.com:443"},
      {"https://panel.example.com:8443/", "https://panel.example.com:8443"},
      {"https://panel.example.com:08443", "https://panel.example.com:8443"},
      {"https://panel.example.com///", "https://panel.example.com"},
      {"https://example.com/panel/", "https://example.com/panel"},
      {"https://example.com/a/./b/../panel//", "https://example.com/a/panel"},
      {"https://example.com/a/%2e%2E/panel", "https://example.com/panel"},
      {"https://example.com/my panel", "https://example.com/my%20panel"},
      {"https://example.com\\panel\\", "https://example.com/panel"},
      {"https:example.com", "https://example.com"},
      {"https:////example.com", "https://example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://0x7f.1", "http://127.0.0.1"},
      {"http://[2001:DB8:0:0:0:0:0:1]:8080/", "http://[2001:db8::1]:8080"},
      {"http://[::ffff:192.168.0.1]", "http://[::ffff:c0a8:1]"},
      {"https://pänel.example", "https://xn--pnel-loa.example"},
      {"https://exa\tmple.com", "https://example.com"},
      {"https://%70anel.example.com", "https://panel.example.com"},
      // Refused.
      {"", kInvalid},
      {"   ", kInvalid},
      {"panel.example.com", kInvalid},
      {"192.168.1.10:8080", kInvalid},
      {"/panel", kInvalid},
      {"https://", kInvalid},
      {"https://exa mple.com", kInvalid},
      {"https://example.com:99999", kInvalid},
      {"https://example.com:80a", kInvalid},
      {"https://[::1", kInvalid},
      {"https://[1:2:3]/", kInvalid},
      {"http://256.0.0.1", kInvalid},
      {"https://exa%25mple.com", kInvalid},
      // Credentials, a query or a fragment would be stored and sent everywhere.
      {"https://user:secret@panel.example.com", kInvalid},
      {"https://user@panel.example.com", kInvalid},
      {"https://panel.example.com/?a=1", kInvalid},
      {"https://panel.example.com/#top", kInvalid},
      {"https://panel.example.com?", kInvalid},
      // Not a web address.
      {"ftp://panel.example.com", kScheme},
      {"panel.example.com:8080", kScheme},
      {"localhost:8080", kScheme},
      {"mailto:admin@example.com", kScheme},
      {"file:///etc/passwd", kScheme},
  };
  for (auto& c : cases) {
    auto r = normalize_base_url(c.in);
    std::string got = r ? *r : r.error();
    EXPECT_EQ(got, c.out) << "input: [" << c.in << "]";
  }
}

TEST(BuildClient, TrimsTheKeyAndNormalisesTheUrl) {
  auto c = build_client(" https://Panel.example.com/ ", "  ptlc_abc\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->base_url, "https://panel.example.com");
  EXPECT_EQ(c->key, "ptlc_abc");
  ASSERT_TRUE(c->http);
  EXPECT_EQ(c->http->options().timeout, std::chrono::seconds(15));
  EXPECT_EQ(c->http->options().user_agent, "Vorn/1.0.1");
  auto bad = build_client("ftp://x", "k");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), kScheme);
}

}  // namespace
