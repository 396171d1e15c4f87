#include "platform/linux/vault_secret.h"

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "store/vault.h"
#include "util/clock.h"
#include "util/text.h"

namespace vorn {

namespace {

// A healthy service answers in milliseconds; one that hangs must not hold the caller for long.
constexpr auto kTimeLimit = std::chrono::seconds(5);
constexpr const char* kNoAnswer = "the secret service did not answer in time";
constexpr const char* kService = "com.vorn.desktop";
constexpr const char* kLocked = "Couldn't access platform storage: the keyring is locked";

// Items carry the service and the entry's user name.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.vorn.desktop.Key";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// A cancellable that a watchdog cancels once the time limit has passed, so that every D-Bus call of one
// operation ends in time (a prompt that nobody answers included).
class Deadline {
 public:
  Deadline(Clock& clock, MonoTime at) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, &clock, at] {
      std::unique_lock lk(mu_);
      if (!clock.wait_until(lk, cv_, at, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The service cannot be reached (no bus, no service, a broken connection, no answer in time) or refuses
// because it is locked: Unavailable. Anything else is a failure of the operation itself.
Vault::Answer from_error(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  bool unavailable = !err || err->domain == G_DBUS_ERROR || err->domain == G_IO_ERROR ||
                     (err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED);
  if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) text = kNoAnswer;
  if (err) g_error_free(err);
  if (unavailable) {
    // A later call connects afresh, in case the service or the bus was restarted.
    secret_service_disconnect();
    return {Vault::Status::Unavailable, "Couldn't access platform storage: " + text};
  }
  return {Vault::Status::Failed, "Platform failure: " + text};
}

GHashTable* attributes(const std::string& user) {
  return secret_attributes_build(schema(), "service", kService, "username", user.c_str(), nullptr);
}

class SecretVault : public Vault {
 public:
  SecretVault(std::chrono::milliseconds limit, std::shared_ptr<Clock> clock)
      : limit_(limit), clock_(std::move(clock)) {}

  Answer get(const std::string& user) override {
    return run(user, true, [&](SecretService*, GList* items, GCancellable* c) -> Answer {
      if (!items) return {Status::Missing, "No matching credential found"};
      for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) continue;
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
          GError* err = nullptr;
          if (!secret_item_load_secret_sync(item, c, &err)) return from_error(err);
          value = secret_item_get_secret(item);
          if (!value) return {Status::Failed, "Platform failure: the secret could not be read"};
        }
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        std::string secret(bytes, len);
        secret_value_unref(value);
        if (!valid_utf8(secret)) return {Status::Failed, "Password data is not valid UTF-8"};
        return {Status::Ok, std::move(secret)};
      }
      return {Status::Unavailable, kLocked};
    });
  }

  Answer set(const std::string& user, const std::string& secret) override {
    return run(user, false, [&](SecretService* svc, GList* items, GCancellable* c) -> Answer {
      SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
      struct Unref {
        SecretValue* v;
        ~Unref() { secret_value_unref(v); }
      } unref{value};
      GError* err = nullptr;
      if (items) {
        for (GList* l = items; l; l = l->next) {
          auto* item = SECRET_ITEM(l->data);
          if (secret_item_get_locked(item)) continue;
          if (!secret_item_set_secret_sync(item, value, c, &err)) return from_error(err);
          return {};
        }
        return {Status::Unavailable, kLocked};
      }
      SecretCollection* coll =
          secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, &err);
      if (!coll) {
        if (err) return from_error(err);
        return {Status::Unavailable, "Couldn't access platform storage: there is no default keyring"};
      }
      if (secret_collection_get_locked(coll)) {
        g_object_unref(coll);
        return {Status::Unavailable, kLocked};
      }
      GHashTable* attrs = attributes(user);
      std::string label = user + "." + kService;
      SecretItem* created = secret_item_create_sync(coll, schema(), attrs, label.c_str(), value,
                                                    SECRET_ITEM_CREATE_REPLACE, c, &err);
      g_hash_table_unref(attrs);
      g_object_unref(coll);
      if (!created) return from_error(err);
      g_object_unref(created);
      return {};
    });
  }

  Answer erase(const std::string& user) override {
    return run(user, false, [&](SecretService*, GList* items, GCancellable* c) -> Answer {
      if (!items) return {Status::Missing, "No matching credential found"};
      bool deleted = false;
      for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) continue;
        GError* err = nullptr;
        if (!secret_item_delete_sync(item, c, &err)) return from_error(err);
        deleted = true;
      }
      if (!deleted) return {Status::Unavailable, kLocked};
      return {};
    });
  }

 private:
  // Connects, finds the entry's items without unlocking anything (an unlock would prompt the user and
  // block), and hands them to `op`, all within one time limit. One operation at a time; the wait for the
  // operations before this one counts within its limit, so that a hung service never holds a caller
  // longer than the limit, however many calls queue behind it.
  template <class Op>
  Answer run(const std::string& user, bool load_secrets, Op&& op) {
    MonoTime at = clock_->mono_now() + limit_;
    {
      std::unique_lock lk(mu_);
      if (!clock_->wait_until(lk, turn_, at, [this] { return !busy_; }))
        return {Status::Unavailable, std::string("Couldn't access platform storage: ") + kNoAnswer};
      busy_ = true;
    }
    struct Turn {
      SecretVault& v;
      ~Turn() {
        std::lock_guard lk(v.mu_);
        v.busy_ = false;
        v.turn_.notify_all();
      }
    } turn{*this};
    Deadline deadline(*clock_, at);
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &err);
    if (!svc) return from_error(err);
    GHashTable* attrs = attributes(user);
    auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    ItemList found;
    found.items = secret_service_search_sync(svc, schema(), attrs, flags, deadline.get(), &err);
    g_hash_table_unref(attrs);
    Answer a = err ? from_error(err) : op(svc, found.items, deadline.get());
    g_object_unref(svc);
    return a;
  }

  const std::chrono::milliseconds limit_;
  const std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  std::condition_variable turn_;
  bool busy_ = false;  // an operation runs
};

}  // namespace

std::shared_ptr<Vault> make_secret_vault(std::chrono::milliseconds limit, std::shared_ptr<Clock> clock) {
  return std::make_shared<SecretVault>(limit, std::move(clock));
}

std::shared_ptr<Vault> make_secret_vault() {
  return make_secret_vault(kTimeLimit, system_clock());
}

}  // namespace vorn
