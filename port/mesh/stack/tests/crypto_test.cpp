// The security functions against the mesh profile's published sample data.
#include "mesh_crypto.h"

#include <gtest/gtest.h>

#include "hex.h"
#include "sample_data.h"

namespace blemesh {
namespace {

using test::hex;
using test::key;

// Kept as hex text so that the same key can sit in the k2 case table and also go through key().
const char kSampleNetKey[] = "7dd7364cd842ad18c17c2b820c84c3d6";

TEST(MeshCrypto, SaltAndKeyDerivationsMatchTheSampleData) {
    EXPECT_EQ(toHex(s1(toBytes("test"))), "b73cefbd641ef2ea598c2b6efb62f79c");
    EXPECT_EQ(toHex(s1(toBytes("salt"))), "2ba14ffa0df84a2831938d57d276cab4");
    // The published k1 example derives its output from this 16-byte P (an
    // ASCII "info" gives a00563c1...; checked with an independent CMAC).
    EXPECT_EQ(toHex(k1(hex("3216d1509884b533248541792b877f98"), s1(toBytes("salt")),
                       hex("5a09d60797eeb4478aada59db3352a0d"))),
              "f6ed15a8934afbe7d83e8dcb57fcf5d7");
    // k3 gives 8 bytes, while k4 gives a small number: both values expected from it fit in six
    // bits, the width of an AID.
    EXPECT_EQ(toHex(k3(key("f7a2a44f8e8a8029064f173ddc1e2b00"))), "ff046958233db014");
    EXPECT_EQ(k4(key("3216d1509884b533248541792b877f98")), 0x38);
    EXPECT_EQ(k4(key("63964771734fbd76e3b40519d1d94a48")), 0x26);
}

TEST(MeshCrypto, K2CredentialsMatchTheSampleData) {
    struct Case {
        // `p` is hex text and may be one byte or nine, so k2 has to accept a P of varying length.
        const char *netKey, *p;
        uint8_t nid;
        const char *encryption, *privacy;
    } cases[] = {
        {"f7a2a44f8e8a8029064f173ddc1e2b00", "00", 0x7f, "9f589181a0f50de73c8070c7a6d27f46",
         "4c715bd4a64b938f99b453351653124f"},
        {"f7a2a44f8e8a8029064f173ddc1e2b00", "010203040506070809", 0x73, "11efec0642774992510fb5929646df49",
         "d4d7cc0dfa772d836a8df9df5510d7a7"},
        {kSampleNetKey, "00", 0x68, "0953fa93e7caac9638f58820220a398e", "8b84eedec100067d670971dd2aa700cf"},
        {kSampleNetKey, "01120123450000072f", 0x5e, "be635105434859f484fc798e043ce40e",
         "5d396d4b54d3cbafe943e051fe9a4eb8"},
    };
    for (const Case &c : cases) {
        const NetworkCredentials cred = k2(key(c.netKey), hex(c.p));
        EXPECT_EQ(cred.nid, c.nid) << c.p;
        EXPECT_EQ(toHex(cred.encryptionKey), c.encryption) << c.p;
        EXPECT_EQ(toHex(cred.privacyKey), c.privacy) << c.p;
    }
}

TEST(MeshCrypto, NetworkIdIdentityAndBeaconKeysMatchTheSampleData) {
    const Key netKey = key(kSampleNetKey);
    EXPECT_EQ(toHex(k3(netKey)), "3ecaff672f673370");
    EXPECT_EQ(toHex(identityKey(netKey)), "84396c435ac48560b5965385253e210c");
    EXPECT_EQ(toHex(beaconKey(netKey)), "5423d967da639a99cb02231a83f7d254");
}

TEST(MeshCrypto, NodeIdentityHashAndBeaconAuthenticationMatchTheSampleData) {
    const Key netKey = key(kSampleNetKey);
    // The array holds exactly 8 bytes and std::copy checks no bounds, so the hex text below must
    // stay at 16 digits.
    std::array<uint8_t, 8> random{};
    const Bytes r = hex("34ae608fbbc1f2c6");
    std::copy(r.begin(), r.end(), random.begin());
    EXPECT_EQ(toHex(nodeIdentityHash(identityKey(netKey), random, 0x1201)), "00861765aefcc57b");
    // The beacon's authentication value covers the flags, the network ID from k3 and the IV index,
    // so a change to any of them needs a new value.
    EXPECT_EQ(toHex(beaconAuth(beaconKey(netKey), 0x00, k3(netKey), 0x12345678)), "8ea261582f364f6f");
}

TEST(MeshCrypto, CcmRoundTripsAndRefusesAWrongKeyOrAlteredText) {
    const Key k = key("0953fa93e7caac9638f58820220a398e");
    Nonce nonce{};
    const Bytes plain = hex("fffd034b50057e400000010000");
    // The 13 plain bytes become 17 with a 4-byte MIC and 21 with an 8-byte one. The MIC size is
    // not stored in the sealed text, so both sides must pass the same one.
    for (size_t mic : {4u, 8u}) {
        const Bytes sealed = ccmEncrypt(k, nonce, plain.data(), plain.size(), mic);
        ASSERT_EQ(sealed.size(), plain.size() + mic);
        Bytes opened;
        ASSERT_TRUE(ccmDecrypt(k, nonce, sealed.data(), sealed.size(), mic, opened));
        EXPECT_EQ(opened, plain);
        EXPECT_FALSE(ccmDecrypt(key("00000000000000000000000000000001"), nonce, sealed.data(), sealed.size(), mic,
                                opened));
        Bytes altered = sealed;
        // Byte 2 lies within the 13 encrypted bytes, not in the MIC behind them, so this shows
        // that the MIC covers the text.
        altered[2] ^= 1;
        EXPECT_FALSE(ccmDecrypt(k, nonce, altered.data(), altered.size(), mic, opened));
        EXPECT_FALSE(ccmDecrypt(k, nonce, sealed.data(), mic - 1, mic, opened));  // shorter than the MIC
    }
    // Nothing but a MIC: an empty message still authenticates.
    const Bytes empty = ccmEncrypt(k, nonce, nullptr, 0, 4);
    // Starts with one byte in it, so the check for empty below proves that ccmDecrypt replaces old
    // contents instead of leaving or extending them.
    Bytes opened{1};
    EXPECT_TRUE(ccmDecrypt(k, nonce, empty.data(), empty.size(), 4, opened));
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace blemesh
