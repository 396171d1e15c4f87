/*
 * Reads a server's details from the panel into the page's JSON, and sends rename and reinstall
 * requests. server_details fetches the reply as raw text, and server_details_json then reads it
 * twice. The strict JsonIn reader reads feature_limits, and an nlohmann tree gives the image and
 * SFTP fields. Missing or mistyped pieces fall back to null or an empty string instead of failing
 * the request.
 */
#include "manage/details.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <limits>

#include "api/records.h"
#include "api/request.h"
#include "manage/reply_text.h"
#include "manage/request.h"
#include "util/json_read.h"
#include "util/text.h"

namespace vorn {

namespace {

constexpr std::size_t kMaxName = 191;
constexpr std::size_t kMaxDescription = 2000;

std::optional<std::uint32_t> limit_figure(JsonIn& in) {
  // A null figure becomes nullopt and is written as null; other values are read as integers up to
  // the u32 maximum.
  if (in.take_null()) return std::nullopt;
  return static_cast<std::uint32_t>(in.unsigned_int(std::numeric_limits<std::uint32_t>::max(), "u32"));
}

FeatureLimits read_feature_limits(JsonIn& in) {
  FeatureLimits f;
  // Each limit is optional, and an absent one stays nullopt.
  read_struct(in, "FeatureLimits",
              {{"databases", false, [&](JsonIn& j) { f.databases = limit_figure(j); }},
               {"allocations", false, [&](JsonIn& j) { f.allocations = limit_figure(j); }},
               {"backups", false, [&](JsonIn& j) { f.backups = limit_figure(j); }}});
  return f;
}

nlohmann::ordered_json figure(const std::optional<std::uint32_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

http::Request post(std::string url) {
  http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  return req;
}

}  // namespace

FeatureLimits feature_limits_from(std::optional<std::string_view> text) {
  // With no feature_limits text, all three limits are absent.
  if (!text) return {};
  auto read = read_text_as<std::optional<FeatureLimits>>(*text, [](JsonIn& in) -> std::optional<FeatureLimits> {
    if (in.take_null()) return std::nullopt;
    return read_feature_limits(in);
  });
  // A null object, or any text the strict reader rejects, leaves all three limits null, not only
  // the member at fault.
  if (!read || !*read) return {};
  return **read;
}

std::string server_details_json(std::string_view reply) {
  std::optional<std::string_view> attrs_text = member_text(reply, "attributes");
  FeatureLimits limits = feature_limits_from(attrs_text ? member_text(*attrs_text, "feature_limits") : std::nullopt);

  // With exceptions turned off, malformed text parses to a discarded value that is not an object,
  // so every field below takes its fallback.
  nlohmann::json tree = nlohmann::json::parse(reply, nullptr, false);
  const nlohmann::json* attrs = tree.is_object() ? reply::member(tree, "attributes") : nullptr;
  // A non-object attributes is treated as missing.
  if (attrs && !attrs->is_object()) attrs = nullptr;
  const nlohmann::json* image = attrs ? reply::member(*attrs, "docker_image") : nullptr;
  const nlohmann::json* sftp = attrs ? reply::member(*attrs, "sftp_details") : nullptr;
  if (sftp && !sftp->is_object()) sftp = nullptr;
  const nlohmann::json* host = sftp ? reply::member(*sftp, "ip") : nullptr;
  const nlohmann::json* port = sftp ? reply::member(*sftp, "port") : nullptr;

  nlohmann::ordered_json out;
  out["featureLimits"] = nlohmann::ordered_json{
      {"databases", figure(limits.databases)},
      {"allocations", figure(limits.allocations)},
      {"backups", figure(limits.backups)},
  };
  // A missing image gives an empty string, whereas a missing SFTP host or port gives null.
  out["dockerImage"] = image && image->is_string() ? image->get<std::string>() : std::string();
  out["sftpHost"] = host && host->is_string() ? nlohmann::ordered_json(host->get<std::string>())
                                              : nlohmann::ordered_json(nullptr);
  // A port beyond 16 bits keeps its low 16 bits.
  out["sftpPort"] = port && reply::is_u64(*port)
                        ? nlohmann::ordered_json(static_cast<std::uint16_t>(port->get<std::uint64_t>()))
                        : nlohmann::ordered_json(nullptr);
  return out.dump();
}

Task<Result<std::string>> server_details(const ApiClient& c, std::string_view identifier) {
  // An empty tail names the server itself.
  auto url = server_url(c, identifier, "");
  if (!url) co_return std::move(url).take_error();
  // Raw text rather than parsed JSON, because server_details_json needs the feature_limits text
  // for its strict reader.
  auto reply = co_await manage_request_text(c, get_request(std::move(url).value()));
  if (!reply) co_return std::move(reply).take_error();
  co_return server_details_json(*reply);
}

Task<Result<void>> server_rename(const ApiClient& c, std::string_view identifier, std::string_view name,
                                 std::string_view description) {
  auto url = server_url(c, identifier, "/settings/rename");
  if (!url) co_return std::move(url).take_error();
  std::string_view trimmed = trim_white_space(name);
  // The description counts as sent, blanks included; the name once trimmed.
  if (description.size() > kMaxDescription || trimmed.empty() || trimmed.size() > kMaxName)
    co_return fail("Nom vide ou trop long");
  // The description is checked untrimmed but sent trimmed, so a 2001-byte description is refused
  // even when it ends in blanks.
  nlohmann::json body{{"description", std::string(trim_white_space(description))},
                      {"name", std::string(trimmed)}};
  co_return co_await manage_request(c, json_request("POST", std::move(url).value(), body));
}

Task<Result<void>> server_reinstall(const ApiClient& c, std::string_view identifier) {
  auto url = server_url(c, identifier, "/settings/reinstall");
  if (!url) co_return std::move(url).take_error();
  // A POST without a body; only success or the error comes back.
  co_return co_await manage_request(c, post(std::move(url).value()));
}

}  // namespace vorn
