/*
 * Each fake tray call takes the object's mutex and either fails while refuse is set or records its
 * argument, so a test can script a failure or inspect what the core sent.
 */
#include "support/fake_desktop.h"

namespace vorn::test {

Result<void> FakeTrayIcon::set_menu(const TrayMenu& menu) {
  std::lock_guard lk(mu);
  // The icon fails with a fixed text, while the host fails with the text the test placed in
  // refuse.
  if (refuse) return fail("refusé");
  menus.push_back(menu);
  return {};
}

Result<void> FakeTrayIcon::set_tooltip(std::string_view text) {
  std::lock_guard lk(mu);
  if (refuse) return fail("refusé");
  tooltips.emplace_back(text);
  return {};
}

Result<void> FakeTrayIcon::set_icon(const TrayImage& image) {
  std::lock_guard lk(mu);
  if (refuse) return fail("refusé");
  icons.push_back(image);
  return {};
}

Result<void> FakeTrayHost::create(TrayDescription desc) {
  std::lock_guard lk(mu);
  if (refuse) return fail(*refuse);
  created = std::move(desc);
  // Each create makes a new icon, so records from an earlier icon are no longer reachable through
  // the host.
  icon = std::make_shared<FakeTrayIcon>();
  return {};
}

std::shared_ptr<TrayIcon> FakeTrayHost::find(std::string_view id) {
  std::lock_guard lk(mu);
  // Only the id of the most recently created description is found.
  if (!created || created->id != id) return nullptr;
  return icon;
}

}  // namespace vorn::test
