#pragma once
// One page call as the dispatcher receives it: the command name, its arguments (one JSON object, or the raw
// bytes of a byte upload with the request headers), the application handle and the responder that delivers
// exactly one answer.
#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

class App;

struct RawBody {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<std::string> header(std::string_view name) const;
};

// Delivers the answer to the calling page: `ok` with the value as JSON text, or a failure whose JSON text
// is one string.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void deliver(bool ok, std::string json_text) = 0;
};

class Invocation {
 public:
  Invocation(std::string name, nlohmann::json args, std::shared_ptr<App> app,
             std::unique_ptr<Responder> responder);
  Invocation(std::string name, RawBody raw, std::shared_ptr<App> app, std::unique_ptr<Responder> responder);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  // An invocation dropped unanswered (a body that threw, a task torn down) still answers, so that no page
  // call waits forever.
  ~Invocation();

  const std::string& name() const { return name_; }
  // The argument object, or null for a byte upload.
  const nlohmann::json* args() const { return args_.get(); }
  const RawBody* raw() const { return raw_.get(); }
  App& app() const { return *app_; }
  const std::shared_ptr<App>& app_handle() const { return app_; }

  void resolve(const nlohmann::json& value);  // success; a value that cannot be written fails instead
  void resolve_null();
  void resolve_text(std::string json_text);  // success with JSON text already written (ordered records)
  void reject(std::string_view message);     // failure with one message string
  bool answered() const { return !responder_; }

  // Keys repeated in the call's JSON text, by the argument that holds them (see bridge/call_args.h).
  void set_duplicates(std::map<std::string, std::string, std::less<>> duplicates) {
    duplicates_ = std::move(duplicates);
  }
  // The first key repeated inside argument `key`, if any.
  const std::string* duplicate_in(std::string_view key) const {
    auto it = duplicates_.find(key);
    return it == duplicates_.end() ? nullptr : &it->second;
  }

 private:
  void deliver(bool ok, std::string text);
  std::string name_;
  std::unique_ptr<nlohmann::json> args_;
  std::unique_ptr<RawBody> raw_;
  std::shared_ptr<App> app_;
  std::unique_ptr<Responder> responder_;
  std::map<std::string, std::string, std::less<>> duplicates_;
};

}  // namespace vorn
