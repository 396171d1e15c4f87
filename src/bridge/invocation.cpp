/*
 * Holds one page call and makes sure it is answered once. Each constructor keeps either a JSON
 * argument object or a raw upload, never both. Every answer goes through the private deliver,
 * which takes the responder out before using it, so any later answer finds none and does nothing.
 * The destructor depends on this: an invocation that still has its responder when destroyed sends
 * a failure, while a moved-from one stays silent.
 */
#include "bridge/invocation.h"

#include <nlohmann/json.hpp>

#include "bridge/app.h"

namespace vorn {

// Header names are matched ASCII case-insensitively and byte for byte, and the first match wins,
// so "Content-Type" finds "content-type". The cast to unsigned char keeps tolower defined for
// bytes above 127.
std::optional<std::string> RawBody::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return std::nullopt;
}

Invocation::Invocation(std::string name, nlohmann::json args, std::shared_ptr<App> app,
                       std::unique_ptr<Responder> responder)
    : name_(std::move(name)),
      args_(std::make_unique<nlohmann::json>(std::move(args))),
      app_(std::move(app)),
      responder_(std::move(responder)) {}

Invocation::Invocation(std::string name, RawBody raw, std::shared_ptr<App> app,
                       std::unique_ptr<Responder> responder)
    : name_(std::move(name)),
      raw_(std::make_unique<RawBody>(std::move(raw))),
      app_(std::move(app)),
      responder_(std::move(responder)) {}

// A defaulted move leaves the source with a null responder, so destroying the source answers
// nothing.
Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&&) noexcept = default;

Invocation::~Invocation() {
  if (responder_) deliver(false, nlohmann::json("Erreur interne : la commande " + name_ + " n'a pas répondu").dump());
}

void Invocation::deliver(bool ok, std::string text) {
  // The responder is emptied before it is called, so answered() is already true during delivery.
  auto r = std::move(responder_);
  if (r) r->deliver(ok, std::move(text));
}

void Invocation::resolve(const nlohmann::json& value) {
  if (!responder_) return;
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    // dump throws on a string that is not valid UTF-8. The message is written with replace, so
    // this second dump cannot throw on the same bytes.
    deliver(false, nlohmann::json(std::string(e.what())).dump(-1, ' ', false,
                                                               nlohmann::json::error_handler_t::replace));
    return;
  }
  deliver(true, std::move(text));
}

void Invocation::resolve_null() { deliver(true, "null"); }

void Invocation::resolve_text(std::string json_text) { deliver(true, std::move(json_text)); }

void Invocation::reject(std::string_view message) {
  if (!responder_) return;
  deliver(false, nlohmann::json(std::string(message)).dump(-1, ' ', false,
                                                            nlohmann::json::error_handler_t::replace));
}

}  // namespace vorn
