/*
 * Linux entry point; the process exits with whatever run returns.
 */
#include "platform/linux/run.h"

int main() {
  return vorn::run();
}
