/*
 * Checks that build_shell_config turns an embedded asset table into the shell's identity, a single
 * main window and the script hashes, and that it fails when that window's page is missing from the
 * table. It also checks which window labels window_may_use_shell admits. Finally it checks that
 * run_on_config_thread runs its task on another thread, with the requested name and an 8 MiB
 * stack.
 */
#include "platform/shell_config.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "platform/linux/config_thread.h"

using namespace vorn;

namespace {

// One byte is shared as the body of every asset, since these checks look at paths, sizes and types
// rather than contents.
const unsigned char kBytes[] = {0};

TEST(ShellConfig, IdentityAndMainWindow) {
  EmbeddedAsset items[] = {{"/index.html", kBytes, 1, "text/html; charset=utf-8"},
                           {"/vorn.svg", kBytes, 1, "image/svg+xml"}};
  const char* hashes[] = {"'sha256-a'", "'sha256-b'", nullptr};
  AssetTable table{items, 2, hashes};
  auto c = build_shell_config(table);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->product_name, "Vorn");
  EXPECT_EQ(c->version, "1.0.1");
  EXPECT_EQ(c->identifier, "com.vorn.desktop");
  EXPECT_EQ(c->description, "Client de bureau pour Pterodactyl");
  ASSERT_EQ(c->windows.size(), 1u);
  const WindowConfig& w = c->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Vorn");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 760));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(900, 600));
  // The config holds a pointer to the caller's table rather than a copy of it, so the table must
  // outlive the config.
  EXPECT_EQ(c->assets, &table);
  EXPECT_EQ(c->script_hashes, (std::vector<std::string>{"'sha256-a'", "'sha256-b'"}));
}

TEST(ShellConfig, FailsWithoutTheWindowsPage) {
  EmbeddedAsset items[] = {{"/vorn.svg", kBytes, 1, "image/svg+xml"}};
  AssetTable table{items, 1, nullptr};
  auto c = build_shell_config(table);
  ASSERT_FALSE(c);
  // The window's page is index.html, but the table holds only /vorn.svg.
  EXPECT_EQ(c.error(), "the page index.html of the window main is not embedded");
}

TEST(ShellConfig, ShellOperationsForMainAndConsoleWindowsOnly) {
  // "console-" with nothing after it still counts, because only the prefix is checked.
  for (const char* yes : {"main", "console-p1-abc", "console-"})
    EXPECT_TRUE(window_may_use_shell(yes)) << yes;
  // These refusals cover several rules: matching is case-sensitive ("Main"), "main" must match
  // whole ("mainx"), "console" needs its dash, and the prefix must come first ("other-console-1").
  for (const char* no : {"", "Main", "mainx", "console", "other-console-1"})
    EXPECT_FALSE(window_may_use_shell(no)) << no;
}

TEST(ConfigThread, RunsOnItsOwnNamedThreadWithAnEightMegabyteStack) {
  std::thread::id caller = std::this_thread::get_id(), ran_on;
  std::size_t stack = 0;
  // Linux limits thread names to 16 bytes including the terminator, and "vorn-config" takes 12 of
  // them.
  char name[16] = {};
  int e = platform::run_on_config_thread("vorn-config", [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attr;
    // A failed ASSERT here returns only from the lambda, which leaves stack at 0 and name empty,
    // so the later checks fail too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_EQ(e, 0);
  EXPECT_NE(ran_on, caller);
  // 8 × 1024 × 1024 = 8388608 bytes.
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_STREQ(name, "vorn-config");
}

}  // namespace
