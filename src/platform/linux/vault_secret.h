#pragma once
// The credential vault of a Linux desktop: the Secret Service (gnome-keyring, KWallet...) over D-Bus.
#include <chrono>
#include <memory>

namespace vorn {
class Clock;
class Vault;
// The program installs it at start with set_vault. A locked or unreachable service answers Unavailable;
// there is no fallback that would keep secrets anywhere else.
// Every operation ends within 5 seconds, the wait for those before it included.
std::shared_ptr<Vault> make_secret_vault();
// The same with another time limit, measured by `clock` (tests).
std::shared_ptr<Vault> make_secret_vault(std::chrono::milliseconds limit, std::shared_ptr<Clock> clock);
}  // namespace vorn
