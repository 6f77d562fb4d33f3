/*
 * Checks that a pairing secret leads to the same seed, key pair, relay id and challenge signature
 * as other implementations compute. Fixed vectors pin the results, and a Python script repeats the
 * derivation for random secrets when its package is installed. The chain runs one way: secret to
 * seed by HKDF, seed to Ed25519 key, public key to id by hash, and then a signature over label, id
 * and nonce. Verification has to tie the id, the key, the nonce and the signature together.
 */
#include "core/Relay/RelayKeys.h"

#include "core/Pairing/Pairing.h"
#include "core/Protocol/KeyLabels.h"
#include "platform/Crypto/Base64.h"
#include "platform/Crypto/Crypto.h"
#include "tests/fixtures/env/ChildProcess.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace kestrune {
namespace {

using crypto::hex;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The bytes 0 to 31 in order, a secret that is easy to repeat in another implementation.
std::vector<std::uint8_t> counting32() {
    std::vector<std::uint8_t> psk(32);
    for (size_t i = 0; i < psk.size(); ++i) psk[i] = static_cast<std::uint8_t>(i);
    return psk;
}

// Pinned outputs of the four labels in core/Protocol/KeyLabels.h, produced by python3-cryptography (HKDF,
// Ed25519) and hashlib. The phone app and the relay server must give the same.
struct Vector {
    std::vector<std::uint8_t> psk;
    std::string nonce;
    // Seed, public key and id are lower-case hex; the signature is base64url without padding.
    const char* seed;
    const char* publicKey;
    const char* rid;
    const char* signature;
};

// The second entry has a secret of one byte and a nonce outside ASCII, so neither a short secret
// nor UTF-8 may be treated specially. Its escape \xa9 ends before the o, which is not a hex digit.
std::vector<Vector> vectors() {
    return {
        {counting32(), "abc", "7561ec4d4a10eaebdade7a83f416ef157574a7f449c7e79df69c396bd6b151a0",
         "1e9433fb7f35e2b59239dfa3568b5b658d24918042a921d50613d69b8a17f70f", "53bb5569ac06dae7b4322fe6cb0a8317",
         "zCh9bos3TI0pt5Wc8YMzPMZC_dw4LJ9JHVQqIYdcY7Y2AHFYcj20wNntFMdmXzUyGagWVfmEm58V8SHNnZQtDQ"},
        {{0x42}, "n\xc3\xa9once", "7ccff2b7b4aca4309cf012d23429ee04ee8e3266101c6cbf5967aed14e191a5d",
         "8c206a4668f997390c7297c6cbad4a7c0427e414b479ad0d261865515eede4bb", "22bfac54eac3baff5b293d60ef38ca3f",
         "8Fw_M23u2wgWrhXlaefMAhgHvdKXavgeeVSbQpnYHfXlaD0-WuFk1lVPjPEsshvodCWw0M1tWewjwzhfUYFLDQ"},
    };
}

// The labels go into the derivation byte for byte, so one stray character would change the
// resulting keys or signatures.
TEST(RelayKeys, LabelsHaveTheirFixedLengths) {
    EXPECT_EQ(KeyLabels::relaySalt.size(), 17u);
    EXPECT_EQ(KeyLabels::relaySeedInfo.size(), 21u);
    EXPECT_EQ(KeyLabels::relayIdLabel.size(), 21u);
    EXPECT_EQ(KeyLabels::relayListenLabel.size(), 24u);
}

TEST(RelayKeys, MatchPinnedVectors) {
    for (const auto& v : vectors()) {
        auto keys = RelayKeys::derive(v.psk);
        ASSERT_TRUE(keys);
        EXPECT_EQ(hex(keys->seed), v.seed);
        EXPECT_EQ(hex(keys->publicKey), v.publicKey);
        EXPECT_EQ(keys->rid, v.rid);
        // Ed25519 signatures are deterministic.
        EXPECT_EQ(keys->signChallenge(v.nonce), v.signature);
        // 64 bytes are 512 bits; at six bits a character that takes 86 characters without padding.
        EXPECT_EQ(keys->signChallenge(v.nonce)->size(), 86u);
    }
}

TEST(RelayKeys, ListenMessageLayout) {
    // Label, id and nonce are joined by single newlines with none at the end, and the nonce's
    // UTF-8 bytes go in unchanged.
    EXPECT_EQ(RelayKeys::listenMessage("0123", "n\xc3\xa9"),
              bytes(std::string(KeyLabels::relayListenLabel) + "\n0123\nn\xc3\xa9"));
}

TEST(RelayKeys, DerivationRules) {
    // An empty secret gives no keys at all, not keys derived from nothing.
    EXPECT_FALSE(RelayKeys::derive({}));
    auto a = RelayKeys::derive(counting32());
    auto again = RelayKeys::derive(counting32());
    auto changed = counting32();
    // Flips one bit of the last byte, 31 to 30. Seed, public key and id must all differ
    // afterwards.
    changed[31] ^= 1;
    auto b = RelayKeys::derive(changed);
    ASSERT_TRUE(a && again && b);
    EXPECT_EQ(a->seed, again->seed);
    EXPECT_EQ(a->rid, again->rid);
    EXPECT_NE(a->seed, b->seed);
    EXPECT_NE(a->publicKey, b->publicKey);
    EXPECT_NE(a->rid, b->rid);
    for (const auto& keys : {*a, *b}) {
        // 32 hex digits stand for the 16 bytes kept from the hash.
        EXPECT_EQ(keys.rid.size(), 32u);
        EXPECT_EQ(keys.rid.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(RelayKeys, VerifyAcceptsOnlyTheRightKeyIdAndNonce) {
    auto keys = RelayKeys::derive(counting32()).value();
    auto other = RelayKeys::derive(bytes("another secret")).value();
    // Verify takes the raw 64 bytes, while signChallenge gives text, so the text is decoded first.
    auto signature = Base64URL::decode(*keys.signChallenge("nonce-1")).value();
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(RelayKeys::verify(keys.rid, "nonce-1", keys.publicKey, signature));
    EXPECT_FALSE(RelayKeys::verify(keys.rid, "nonce-2", keys.publicKey, signature));
    auto rid = keys.rid;
    // Puts another hex digit in first place, so the id remains well formed and is refused only for
    // not matching. The id of this secret starts with 5, which becomes a.
    rid[0] = rid[0] == 'a' ? 'b' : 'a';
    EXPECT_FALSE(RelayKeys::verify(rid, "nonce-1", keys.publicKey, signature));
    // The key does not belong to the id, so the pair has to be refused.
    EXPECT_FALSE(RelayKeys::verify(keys.rid, "nonce-1", other.publicKey, signature));
    // Here id and key do belong together, but the signature was made with a different key.
    EXPECT_FALSE(RelayKeys::verify(other.rid, "nonce-1", other.publicKey, signature));
    // A key one byte short, and below it a signature one byte short, must give false.
    EXPECT_FALSE(RelayKeys::verify(keys.rid, "nonce-1", std::span(keys.publicKey).first(31), signature));
    EXPECT_FALSE(RelayKeys::verify(keys.rid, "nonce-1", keys.publicKey, std::span(signature).first(63)));
}

// The same derivation done live by an independent implementation, for fresh random secrets.
TEST(RelayKeys, AgreeWithPythonCryptography) {
    // The labels arrive as hex arguments, so both sides use the same constants and only the
    // computation is independent. Each input line holds a secret and a nonce in hex, and each
    // output line holds seed, public key, id and signature separated by blanks.
    const char* script = R"(import sys, hashlib, base64
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
salt, info, ridl, listen = [bytes.fromhex(x) for x in sys.argv[1:5]]
for line in sys.stdin:
    psk, nonce = [bytes.fromhex(x) for x in line.split()]
    seed = HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(psk)
    key = Ed25519PrivateKey.from_private_bytes(seed)
    pk = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    rid = hashlib.sha256(ridl + pk).digest()[:16].hex()
    sig = key.sign(listen + b"\n" + rid.encode() + b"\n" + nonce)
    print(seed.hex(), pk.hex(), rid, base64.urlsafe_b64encode(sig).decode().rstrip("="))
)";
    auto dir = std::filesystem::temp_directory_path();
    // The process id in the names keeps test processes that run side by side out of each other's
    // files.
    auto scriptPath = dir / ("kestrune-relay-keys-" + std::to_string(getpid()) + ".py");
    auto inputPath = dir / ("kestrune-relay-keys-" + std::to_string(getpid()) + ".in");
    std::ofstream(scriptPath) << script;

    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases;
    std::ofstream input(inputPath);
    // Lengths from one byte up to twice the usual 32, which itself is tried with two different
    // secrets.
    for (size_t length : {1u, 16u, 32u, 32u, 64u}) {
        auto psk = crypto::randomBytes(length).value();
        // Sixteen hex digits followed by one character of three UTF-8 bytes, 19 bytes in all.
        std::string nonce = crypto::hex(crypto::randomBytes(8).value()) + "\xe2\x9c\x93";
        input << hex(psk) << " " << hex(crypto::bytesOf(nonce)) << "\n";
        cases.emplace_back(psk, nonce);
    }
    // Closing flushes the stream; the child process could otherwise read an incomplete file.
    input.close();

    std::string python;
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        // An exit status of zero means this interpreter starts and can import the package; the
        // first such candidate is used.
        if (std::system((std::string(candidate) + " -c 'import cryptography' >/dev/null 2>&1").c_str()) == 0) {
            python = candidate;
            break;
        }
    }
    if (python.empty()) {
        // Cleaned up here because the skip below returns from the test at once.
        std::filesystem::remove(scriptPath);
        std::filesystem::remove(inputPath);
        GTEST_SKIP() << "python3 with the cryptography package is not installed";
    }
    std::string command = python + " " + scriptPath.string() + " " + hex(crypto::bytesOf(KeyLabels::relaySalt)) + " " +
                          hex(crypto::bytesOf(KeyLabels::relaySeedInfo)) + " " + hex(crypto::bytesOf(KeyLabels::relayIdLabel)) +
                          " " + hex(crypto::bytesOf(KeyLabels::relayListenLabel)) + " < " + inputPath.string();
    const std::string output = testing::commandOutput(command);
    // Removed before the comparisons, since a failed assertion there would leave the function
    // early.
    std::filesystem::remove(scriptPath);
    std::filesystem::remove(inputPath);

    std::istringstream lines(output);
    for (const auto& [psk, nonce] : cases) {
        std::string seed, publicKey, rid, signature;
        // Results come in input order, so the nth line belongs to the nth case. A script that
        // stopped early fails here and its output is shown.
        ASSERT_TRUE(lines >> seed >> publicKey >> rid >> signature) << output;
        auto keys = RelayKeys::derive(psk).value();
        EXPECT_EQ(hex(keys.seed), seed);
        EXPECT_EQ(hex(keys.publicKey), publicKey);
        EXPECT_EQ(keys.rid, rid);
        EXPECT_EQ(keys.signChallenge(nonce), signature);
    }
}

}  // namespace
}  // namespace kestrune
