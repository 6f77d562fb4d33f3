#pragma once

#include <cstddef>
#include <string_view>

namespace kestrune::KeyLabels {

// Fixed ASCII labels mixed into key derivations and signed messages. The phone app (and, for the two
// relay labels, the relay server) uses the same bytes, so these never change within a scheme version.
// Every value here is checked against its required length below and pinned by test vectors.

// First bytes of every verification-code HMAC input (18 bytes).
inline constexpr std::string_view verificationCode = "kestrune-verify-v1";

// HKDF salt of the relay seed (17 bytes).
inline constexpr std::string_view relaySalt = "kestrune-relay-v1";
// HKDF info of the relay seed (21 bytes).
inline constexpr std::string_view relaySeedInfo = "kestrune-relay-seed-1";
// Prefix hashed in front of the relay public key to form the relay id (21 bytes).
inline constexpr std::string_view relayIdLabel = "kestrune-relay-rid-v1";
// First part of the signed relay listen message (24 bytes).
inline constexpr std::string_view relayListenLabel = "kestrune-relay-listen-v1";

static_assert(verificationCode.size() == 18);
static_assert(relaySalt.size() == 17);
static_assert(relaySeedInfo.size() == 21);
static_assert(relayIdLabel.size() == 21);
static_assert(relayListenLabel.size() == 24);

}  // namespace kestrune::KeyLabels
