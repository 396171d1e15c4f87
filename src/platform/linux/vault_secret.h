#pragma once
// The credential vault of a Linux desktop: the Secret Service (gnome-keyring, KWallet...) over D-Bus.
#include <memory>

namespace vorn {
class Vault;
// The program installs it at start with set_vault. A locked or unreachable service answers Unavailable;
// there is no fallback that would keep secrets anywhere else.
std::shared_ptr<Vault> make_secret_vault();
}  // namespace vorn
