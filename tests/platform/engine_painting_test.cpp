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

// GTK's GL is off only while GTK starts, only without a GPU, and never against the user's own choice; the
// programs opened afterwards inherit nothing of it.
TEST(EnginePainting, ToolkitGlIsOffOnlyForTheToolkitsStart) {
  struct Case {
    const char* what;
    bool gpu;
    std::optional<std::string> user;  // GDK_GL before the start
    bool off;
    std::optional<std::string> during;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"a GPU: untouched", true, std::nullopt, false, std::nullopt, std::nullopt},
      {"no GPU: off while GTK starts", false, std::nullopt, true, "disable", std::nullopt},
      {"no GPU, the user's choice is kept", false, "always", false, "always", "always"},
  };
  const auto saved_gl = env("GDK_GL");
  const auto saved_dmabuf = env("WEBKIT_DISABLE_DMABUF_RENDERER");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("GDK_GL", c.user);
    const bool off = choose_engine_painting(c.gpu);
    EXPECT_EQ(off, c.off);
    EXPECT_EQ(env("GDK_GL"), c.during);
    end_toolkit_start(off);
    EXPECT_EQ(env("GDK_GL"), c.after);
  }
  put("GDK_GL", saved_gl);
  put("WEBKIT_DISABLE_DMABUF_RENDERER", saved_dmabuf);
}

}  // namespace
