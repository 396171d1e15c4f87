#include "app/startup.h"

#include "bridge/app.h"
#include "app/pending.h"
#include "console/sessions.h"
#include "files/transfers.h"

namespace vorn {

void register_startup_states(App& app) {
  app.manage(std::make_shared<Sessions>());
  app.manage(std::make_shared<Transfers>());
  app.manage(std::make_shared<Pending>());
}

}  // namespace vorn
