/*
 * Stores, reads and deletes secrets through libsecret's blocking calls, and can test beforehand
 * whether those calls have a service to talk to. Each operation first builds a Watchdog, passes
 * its cancellable into the blocking call, and so gets control back when the time runs out. Results
 * come back as an optional for reads and as a KeychainStatus for writes and deletes, with
 * statusFor sorting the failures. The keychain object holds nothing but its time limit, so calls
 * share no changing state.
 */
#include "platform/linux/DBus/SecretServiceKeychain.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kestrune {

namespace {

// Load, save and remove all pass this one schema, so an item is found again by the same service
// and account pair. With SECRET_SCHEMA_NONE libsecret also matches the schema name, so changing
// that name would make items already stored unfindable.
const SecretSchema* itemSchema() {
    static const SecretSchema schema = {
        "com.kestrune.Keychain",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Cancels a GCancellable when the time limit passes before the guarded call returns.
class Watchdog {
public:
    // The thread starts in the constructor body, when the mutex, condition variable and flag it
    // uses have already been constructed.
    explicit Watchdog(double seconds) : cancellable_(g_cancellable_new()) {
        thread_ = std::thread([this, seconds] {
            std::unique_lock lock(mutex_);
            // The wait returns false only if the limit passed with done_ still false. A spurious
            // wake-up therefore cancels nothing, and a call that finished before the wait began
            // ends the thread at once.
            if (!changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    // Ends the thread early when the guarded call returns in time: a call that takes 0.1 of 5
    // seconds does not hold the caller for the other 4.9. The join must come before the unref,
    // since the thread may still be cancelling the object.
    ~Watchdog() {
        {
            // The flag changes under the mutex so the thread cannot miss it between testing done_
            // and going to sleep.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
        g_object_unref(cancellable_);
    }
    GCancellable* cancellable() const { return cancellable_; }
    // Tells a timeout from other failures, because only the timer thread cancels this object.
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

// Owns the GError a call may set. One holder can serve several calls in a row as long as each
// earlier one succeeded, since GLib expects the error to be null on entry.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    // The fallback text covers a call that failed without setting an error.
    std::string message() const { return error && error->message ? error->message : "unknown error"; }
};

// A session bus is configured: an address in the environment or the standard socket exists.
// (Without this check GLib might try to launch a bus of its own.)
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A non-empty address is enough here; whether anything answers on it shows up when usable
    // connects.
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The error_code overload keeps exists from throwing, and a path that cannot be examined
    // counts as no bus.
    std::error_code ignored;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// Sorts a failed call into a status. The timeout is tested first because a cancelled call also
// leaves an error, one that would otherwise end up as a plain failure. Bus errors mean
// unavailable, a locked item or collection means refused, and the rest is failed.
KeychainStatus statusFor(const Watchdog& watchdog, const ErrorHolder& error) {
    if (watchdog.expired()) return {KeychainStatus::Code::unavailable, "no answer in time"};
    if (error.error && error.error->domain == G_DBUS_ERROR) return {KeychainStatus::Code::unavailable, error.message()};
    if (error.error && error.error->domain == SECRET_ERROR && error.error->code == SECRET_ERROR_IS_LOCKED)
        return {KeychainStatus::Code::refused, error.message()};
    return {KeychainStatus::Code::failed, error.message()};
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

// Goes from cheap to costly: bus configured, bus connected, service answering, default collection
// present, collection unlocked. The first step that fails ends the test and supplies the reason.
// One watchdog spans the steps, so with a limit of 5 seconds a connection that takes 3 leaves 2
// for what follows.
bool SecretServiceKeychain::usable(double timeoutSeconds, std::string* reason) {
    // Returns false so that each failing step can report and leave in one statement; a null reason
    // is skipped.
    auto why = [&](std::string text) {
        if (reason) *reason = std::move(text);
        return false;
    };
    if (!sessionBusConfigured()) return why("no session bus");
    Watchdog watchdog(timeoutSeconds);
    ErrorHolder error;
    // A connection of its own rather than the process's shared one, so a bus that went away since
    // an earlier call is not taken for the current one.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, watchdog.cancellable(), &error.error);
    if (!address) return why("session bus: " + error.message());
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, watchdog.cancellable(), &error.error);
    g_free(address);
    if (!bus) return why("session bus: " + error.message());
    // Seconds become whole milliseconds, so 1.5 gives 1500. The watchdog has been running since
    // before the connection, so it can end the ping sooner than this.
    int timeoutMs = static_cast<int>(timeoutSeconds * 1000);
    // Pinging the well-known name starts an activatable service and fails fast when there is none.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeoutMs, watchdog.cancellable(),
                                                  &error.error);
    // The private connection is closed before the reply is examined, so both outcomes release it.
    // No error location is passed, which leaves the ping's own error intact for the message below.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return why("no Secret Service: " + error.message());
    g_variant_unref(reply);

    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, watchdog.cancellable(), &error.error);
    if (!service) return why("Secret Service: " + error.message());
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE,
                                                                    watchdog.cancellable(), &error.error);
    g_object_unref(service);
    // A null collection without an error means that no collection carries the default alias.
    if (!collection) return why(error.error ? "default collection: " + error.message() : "no default collection");
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return why("the default collection is locked");
    return true;
}

// An empty result stands for a missing item, a timeout and a failed call alike; the caller cannot
// tell them apart.
std::optional<std::vector<uint8_t>> SecretServiceKeychain::load(const std::string& service,
                                                                const std::string& account) {
    Watchdog watchdog(timeoutSeconds_);
    ErrorHolder error;
    SecretValue* value = secret_password_lookup_binary_sync(itemSchema(), watchdog.cancellable(), &error.error,
                                                            "service", service.c_str(), "account",
                                                            account.c_str(), nullptr);
    if (!value) return std::nullopt;
    gsize length = 0;
    // The bytes belong to value, so they are copied out before the unref. The explicit length
    // keeps zero bytes inside the secret, and a stored secret of length 0 gives an empty vector,
    // not nullopt.
    const gchar* data = secret_value_get(value, &length);
    std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length);
    secret_value_unref(value);
    return out;
}

KeychainStatus SecretServiceKeychain::save(const std::string& service, const std::string& account,
                                           std::span<const uint8_t> secret) {
    Watchdog watchdog(timeoutSeconds_);
    ErrorHolder error;
    // libsecret copies the bytes, so the span need only stay valid during this call.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream");
    // The label is for display only, such as "app (phone)" for service "app" and account "phone";
    // lookups go by the two attributes.
    std::string label = service + " (" + account + ")";
    // Stores with "replace": the service swaps the item in one step, so a failure keeps the old one.
    gboolean stored = secret_password_store_binary_sync(itemSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        watchdog.cancellable(), &error.error, "service",
                                                        service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (stored) return KeychainStatus::success();
    return statusFor(watchdog, error);
}

KeychainStatus SecretServiceKeychain::remove(const std::string& service, const std::string& account) {
    Watchdog watchdog(timeoutSeconds_);
    ErrorHolder error;
    gboolean removed = secret_password_clear_sync(itemSchema(), watchdog.cancellable(), &error.error, "service",
                                                  service.c_str(), "account", account.c_str(), nullptr);
    if (removed) return KeychainStatus::success();
    // libsecret returns false without an error when nothing matched, which is reported as
    // notFound. The watchdog test keeps a timeout from being taken for a missing item.
    if (!error.error && !watchdog.expired()) return {KeychainStatus::Code::notFound, {}};
    return statusFor(watchdog, error);
}

}  // namespace kestrune
