#pragma once
// Key pairs and signatures made at test time with the minisign tool, in a private temporary folder: no
// secret key is ever part of the repository.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorn::test {

class SigningKey {
 public:
  // Generates a fresh key pair without a password.
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The public key as the program is configured with it: the Base64 of the whole public key file.
  std::string pubkey_setting() const;
  // The bare key line of the public key file.
  std::string pubkey_line() const;
  // The signature file's text for `data`, with that trusted comment; `legacy` signs the data itself ("Ed")
  // instead of its hash ("ED").
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
};

std::string base64(std::string_view bytes);

}  // namespace vorn::test
