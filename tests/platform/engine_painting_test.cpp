#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/shell.h"

using namespace vorn::platform;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = g_getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const char* name, const std::optional<std::string>& v) {
  if (v)
    g_setenv(name, v->c_str(), TRUE);
  else
    g_unsetenv(name);
}

// Without a GPU, the web engine paints into shared memory and GTK's GL is off, for this program and the
// engine's processes alike; a choice already in the environment is the user's and stays.
TEST(EnginePainting, ChoosesOnlyWithoutAGpuAndKeepsTheUsersChoice) {
  struct Case {
    const char* what;
    bool gpu;
    std::optional<std::string> user_gl;  // GDK_GL before the start
    std::optional<std::string> gl;
    std::optional<std::string> dmabuf;
  };
  const Case cases[] = {
      {"a GPU: untouched", true, std::nullopt, std::nullopt, std::nullopt},
      {"no GPU", false, std::nullopt, "disable", "1"},
      {"no GPU, the user's choice is kept", false, "always", "always", "1"},
  };
  const auto saved_gl = env("GDK_GL");
  const auto saved_dmabuf = env("WEBKIT_DISABLE_DMABUF_RENDERER");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("GDK_GL", c.user_gl);
    put("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
    choose_engine_painting(c.gpu);
    EXPECT_EQ(env("GDK_GL"), c.gl);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf);
  }
  put("GDK_GL", saved_gl);
  put("WEBKIT_DISABLE_DMABUF_RENDERER", saved_dmabuf);
}

}  // namespace
