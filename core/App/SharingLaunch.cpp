/*
 * Reads the stored sharing settings once and picks between starting the server and only preparing
 * its secret.
 */
#include "core/App/SharingLaunch.h"

#include "core/Access/SharingSettings.h"

namespace kestrune {

std::optional<std::vector<uint8_t>> SharingLaunch::start(SharingServer& server,
                                                         const std::shared_ptr<SettingsStore>& defaults,
                                                         const PostToMain& post,
                                                         std::function<void()> refreshPairingLink,
                                                         const LogHook& log) {
    SharingSettings settings = SharingSettingsStore(defaults).load();
    if (settings.startOnLaunch) return server.start();
    emitLog(log, "sharing off at launch (setting)");
    auto key = server.prepareSecret();
    // Posted after prepareSecret has returned, so the refresh comes after that attempt; when the
    // server is started, the callback is dropped uncalled.
    if (refreshPairingLink) post(std::move(refreshPairingLink));
    return key;
}

}  // namespace kestrune
