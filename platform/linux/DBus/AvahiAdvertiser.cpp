/*
 * Announces services through the Avahi client library, with a background poll thread for each
 * advertisement. advertise builds the object and calls open, which creates the poll, then the
 * client, and starts the thread last. The client's state drives the rest: a running daemon leads
 * to publish, and a name collision leads to a new name and another publish. Once the thread runs,
 * the name and the entry group are touched by its callbacks alone, so they have no lock.
 */
#include "platform/linux/DBus/AvahiAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <string>

namespace kestrune {

namespace {

// One announced service: its own Avahi poll thread, client and entry group. Avahi calls back on the
// poll thread; the constructor runs before that thread starts.
class AvahiAdvertisement final : public ServiceAdvertiser::Advertisement {
public:
    AvahiAdvertisement(std::string name, std::string type, std::uint16_t port, LogHook log)
        : name_(std::move(name)), type_(std::move(type)), port_(port), log_(std::move(log)) {}

    ~AvahiAdvertisement() override {
        // Stopping the thread first means no callback can run on an object being destroyed; the
        // poll is freed last because the client is attached to it. The null checks cover an open
        // that failed part way.
        if (poll_) avahi_threaded_poll_stop(poll_);
        if (client_) avahi_client_free(client_);  // frees the entry group too
        if (poll_) avahi_threaded_poll_free(poll_);
    }

    bool open() {
        poll_ = avahi_threaded_poll_new();
        if (!poll_) {
            emitLog(log_, "dns-sd: cannot create the Avahi poll; not advertising");
            return false;
        }
        int error = 0;
        // Avahi can call back before this returns, while client_ is still null, so the callbacks
        // use the client they are handed. With no flags set, a missing daemon is an error here.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &AvahiAdvertisement::clientChanged,
                                   this, &error);
        if (!client_) {
            emitLog(log_, std::string("dns-sd: avahi-daemon not reachable (") + avahi_strerror(error) +
                              "); not advertising " + type_);
            return false;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            emitLog(log_, "dns-sd: cannot start the Avahi poll; not advertising");
            return false;
        }
        return true;
    }

private:
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* context) {
        auto* self = static_cast<AvahiAdvertisement*>(context);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                self->publish(client);
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon's host name is being registered or is in conflict, so the service is
                // withdrawn until the next running state publishes it again. Before the first
                // publish there is no group to reset.
                if (self->group_) avahi_entry_group_reset(self->group_);
                break;
            case AVAHI_CLIENT_FAILURE:
                emitLog(self->log_, std::string("dns-sd: Avahi client failed: ") +
                                        avahi_strerror(avahi_client_errno(client)));
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
        auto* self = static_cast<AvahiAdvertisement*>(context);
        if (state == AVAHI_ENTRY_GROUP_COLLISION) {
            // The name is taken on the network: "Desk" becomes "Desk #2" and is published again.
            // Avahi allocates the string, so it goes back through avahi_free.
            char* alternative = avahi_alternative_service_name(self->name_.c_str());
            self->name_ = alternative;
            avahi_free(alternative);
            self->publish(avahi_entry_group_get_client(group));
        } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
            emitLog(self->log_, std::string("dns-sd: advertising failed: ") +
                                    avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        }
    }

    void publish(AvahiClient* client) {
        if (!group_) group_ = avahi_entry_group_new(client, &AvahiAdvertisement::groupChanged, this);
        if (!group_) {
            emitLog(log_, std::string("dns-sd: cannot create an entry group: ") +
                              avahi_strerror(avahi_client_errno(client)));
            return;
        }
        // The group is reused from one publish to the next, so what it held before is cleared
        // first.
        avahi_entry_group_reset(group_);
        int result = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                   name_.c_str(), type_.c_str(), nullptr, nullptr, port_, nullptr);
        // A clash with a service of the same daemon is reported here at once, not through
        // groupChanged. The retries go on until a name is accepted or another error comes back.
        if (result == AVAHI_ERR_COLLISION) {
            char* alternative = avahi_alternative_service_name(name_.c_str());
            name_ = alternative;
            avahi_free(alternative);
            publish(client);
            return;
        }
        if (result < 0 || avahi_entry_group_commit(group_) < 0) {
            emitLog(log_, std::string("dns-sd: cannot advertise ") + type_ + ": " + avahi_strerror(result));
        }
    }

    std::string name_;
    std::string type_;
    std::uint16_t port_;
    LogHook log_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser::Advertisement> AvahiAdvertiser::advertise(const std::string& name,
                                                                             const std::string& type,
                                                                             std::uint16_t port) {
    auto advertisement = std::make_unique<AvahiAdvertisement>(name, type, port, log_);
    // On failure the half-opened object is destroyed on return. Success means the client is set
    // up; a publishing failure is reported through the log alone.
    if (!advertisement->open()) return nullptr;
    return advertisement;
}

}  // namespace kestrune
