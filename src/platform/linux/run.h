#pragma once

namespace vorn {

// The program: builds the desktop shell, runs its event loop and answers the process exit code. A later
// launch hands over to the running one and answers 0; a start-up failure answers 101.
int run();

}  // namespace vorn
