#pragma once

#include "core/App/PostToMain.h"
#include "core/App/SharingServer.h"
#include "platform/Runtime/LogHook.h"
#include "platform/Storage/SettingsStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrune {

// What the application does with sharing at launch: start the server when the user's setting says so,
// otherwise only prepare the pairing secret (and then refresh the pairing link on the main thread).
struct SharingLaunch {
    // The pre-shared key, or nothing (a failed start).
    static std::optional<std::vector<uint8_t>> start(SharingServer& server, const std::shared_ptr<SettingsStore>& defaults,
                                                     const PostToMain& post, std::function<void()> refreshPairingLink,
                                                     const LogHook& log);
};

}  // namespace kestrune
