// The page's update commands, with the build's update settings.
#include "app/updater.h"
#include "bridge/dispatcher.h"

namespace vorn {
namespace {

UpdateTask<void> update_check(Invocation inv) {
  return update_check_with(std::move(inv), build_updater_settings());
}

UpdateTask<void> update_install(Invocation inv) {
  return update_install_with(std::move(inv), &restart_into_new_version);
}

}  // namespace

VORN_COMMAND(update_check, update_check);
VORN_COMMAND(update_install, update_install);

}  // namespace vorn
