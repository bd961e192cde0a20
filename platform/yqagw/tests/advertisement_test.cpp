#include "advertisement.h"

#include "port/testing/log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace yqagw {
namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t kAddress[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// Service data of length byte `len` (13-23 is valid): UUID, product id
// 0x1234, product type bytes 02 00, flags at offset 10, then beacon bytes.
Bytes serviceData(uint8_t len, uint8_t flags = 0x04) {
    Bytes s(len + 1u, 0);
    s[0] = len;
    s[1] = 0x16;
    s[2] = 0x2D;
    s[3] = 0xFE;
    s[4] = 0x34;
    s[5] = 0x12;
    s[6] = 0x02;
    s[7] = 0x00;
    if (s.size() > 10) s[10] = flags;
    for (size_t i = 14; i < s.size(); ++i) s[i] = static_cast<uint8_t>(0xA0 + i);
    return s;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes kFlags = {0x02, 0x01, 0x06};
const Bytes kUuids = {0x03, 0x03, 0x2D, 0xFE};
const Bytes kName = {0x05, 0x09, 'E', 'c', 'h', 'o'};

TEST(Advertisement, GoodServiceDataBuildsTheRecord) {
    const Bytes ad = join({kFlags, kUuids, kName, serviceData(23)});
    DiscoveredDevice d;
    ASSERT_TRUE(parseAdvertisement(0, kAddress, ad.data(), ad.size(), -60, d));
    EXPECT_EQ(d.id, 0x1234);
    EXPECT_EQ(d.productType, 2);
    EXPECT_EQ(d.linkMode, 2);
    EXPECT_EQ(d.transportBits, 0);
    EXPECT_EQ(d.name, "Echo");
    EXPECT_EQ(d.hash(), "112233445566341202000000" "02");
    const auto r = d.encode();
    EXPECT_EQ(Bytes(r.begin(), r.begin() + 6), Bytes(kAddress, kAddress + 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[13])), "Echo");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&r[44])), d.hash());
    EXPECT_EQ(r[84], kBeaconServiceData);
    EXPECT_EQ(r[88], 10);
    EXPECT_EQ(r[89], 0xA0 + 14);
    EXPECT_EQ(r[98], 0xA0 + 23);
    EXPECT_EQ(static_cast<int16_t>(r[112] | r[113] << 8), -60);
    for (size_t i = 71; i < 84; ++i) EXPECT_EQ(r[i], 0) << i;
}

TEST(Advertisement, ManufacturerDataAndFilters) {
    const Bytes ad = {0x06, 0xFF, 0x71, 0x01, 0xCD, 0xAB, 0x09};
    DiscoveredDevice d;
    ASSERT_TRUE(parseAdvertisement(0, kAddress, ad.data(), ad.size(), 0, d));
    EXPECT_EQ(d.id, 0x0171);
    EXPECT_EQ(d.beaconKind, kBeaconManufacturer);
    EXPECT_EQ(d.encode()[88], 23);
    EXPECT_TRUE(d.matches(kFilterApplicationId, 0xABCD));
    EXPECT_FALSE(d.matches(kFilterApplicationId, 0xABCE));
    EXPECT_TRUE(d.matches(kFilterProductType, 0));
    EXPECT_FALSE(d.matches(kFilterProductType, 2));
}

TEST(Advertisement, DroppedAdvertisements) {
    struct Case {
        const char *name;
        Bytes ad;
        const char *line;
    } cases[] = {
        {"service data length byte 24", serviceData(24), "Bad AD length 21 for type 22"},
        {"service data length byte 12", serviceData(12), "Bad AD length 9 for type 22"},
        {"service data of 2", {0x02, 0x16, 0x2D}, "Invalid Service Data size"},
        {"other service uuid", join({{0x0D, 0x16, 0x2C, 0xFE}, Bytes(11, 0)}), "Unknown Service UUID"},
        {"flags of 3", join({{0x03, 0x01, 0x06, 0x00}, serviceData(13)}), "Invalid flag size"},
        {"uuid list of 5", join({{0x05, 0x03, 0x2D, 0xFE, 0x0F, 0x18}, serviceData(13)}),
         "Invalid service class UUID length"},
        {"other uuid in list", join({{0x03, 0x03, 0x0F, 0x18}, serviceData(13)}), "Bad service class UUID"},
        {"tx power of 3", join({{0x03, 0x0A, 0x00, 0x00}, serviceData(13)}), "Invalid tx power size"},
        {"manufacturer of 2", {0x03, 0xFF, 0x71, 0x01}, "Bad AD length 2 for type FF"},
        {"manufacturer of 26", join({{0x1B, 0xFF}, Bytes(26, 1)}), "Bad AD length 1A for type FF"},
        {"no beacon", join({kFlags, kName}), "Beacon specific data is not found"},
        {"zero length first", join({{0x00}, serviceData(13)}), "Invalid AD len"},
        {"length past the end", {0x0D, 0x16, 0x2D, 0xFE}, "Invalid AD len"},
    };
    for (const Case &c : cases) {
        port::testing::LogCapture log;
        DiscoveredDevice d;
        EXPECT_FALSE(parseAdvertisement(0, kAddress, c.ad.data(), c.ad.size(), 0, d)) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.dump();
    }
}

TEST(Advertisement, WalkEndsKeepingWhatWasParsed) {
    struct Case {
        const char *name;
        Bytes ad;
    } cases[] = {
        {"unsupported type after beacon", join({serviceData(13), {0x02, 0x20, 0x00}, {0x02, 0x01}})},
        {"bad length after beacon", join({serviceData(13), {0x09, 0x09, 'x'}})},
    };
    for (const Case &c : cases) {
        DiscoveredDevice d;
        EXPECT_TRUE(parseAdvertisement(0, kAddress, c.ad.data(), c.ad.size(), 0, d)) << c.name;
        EXPECT_EQ(d.beaconLength, 0u) << c.name;
        EXPECT_EQ(d.id, 0x1234) << c.name;
    }
}

TEST(Advertisement, LongNameIsCut) {
    Bytes name = {0x29, 0x09};
    name.insert(name.end(), 40, 'n');
    const Bytes ad = join({name, serviceData(13)});
    DiscoveredDevice d;
    ASSERT_TRUE(parseAdvertisement(0, kAddress, ad.data(), ad.size(), 0, d));
    EXPECT_EQ(d.name, std::string(30, 'n'));
    EXPECT_EQ(d.encode()[13 + 30], 0);
}

TEST(DiscoveryHash, RoundTripsAndRefuses) {
    const Bytes ad = serviceData(13, 0x01);
    DiscoveredDevice d;
    ASSERT_TRUE(parseAdvertisement(2, kAddress, ad.data(), ad.size(), 0, d));
    std::array<uint8_t, kDiscoveryKeySize> key{};
    ASSERT_TRUE(decodeDiscoveryHash(d.hash(), key));
    EXPECT_EQ(key, d.key());
    EXPECT_EQ(key[10], 2);
    EXPECT_EQ(key[11], 1);
    EXPECT_EQ(key[12], 1);
    std::string upper = d.hash();
    for (char &c : upper) c = static_cast<char>(toupper(c));
    EXPECT_TRUE(decodeDiscoveryHash(upper, key));

    port::testing::LogCapture log;
    EXPECT_FALSE(decodeDiscoveryHash(d.hash().substr(1), key));
    EXPECT_TRUE(log.contains("hash is invalid"));
    EXPECT_FALSE(decodeDiscoveryHash(d.hash() + "0", key));
    std::string bad = d.hash();
    bad[7] = 'g';
    EXPECT_FALSE(decodeDiscoveryHash(bad, key));
    EXPECT_TRUE(log.contains("Failed to decode device info hash"));
}

TEST(ControlBeacon, ProductTypeAndFlags) {
    struct Case {
        Bytes beacon;
        bool ok;
        uint16_t productType;
        uint8_t bits;
        uint8_t linkMode;
    } cases[] = {
        {{0, 0, 0x00, 0x05, 0, 0, 0x00}, true, 5, 0, 1},
        {{0, 0, 0x01, 0x02, 0, 0, 0x07}, true, 0x0201, 3, 2},
        {{0, 0, 0x00, 0xFF, 0, 0, 0x04, 9, 9}, true, 255, 0, 2},
        {{0, 0, 0x00, 0x05, 0, 0}, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ControlBeacon b;
        ASSERT_EQ(parseControlBeacon(c.beacon.data(), c.beacon.size(), b), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(b.productType, c.productType);
        EXPECT_EQ(b.transportBits, c.bits);
        EXPECT_EQ(b.linkMode, c.linkMode);
    }
}

TEST(VersionPacketCheck, AcceptsOnlyVersionThreeZero) {
    auto packet = [](uint8_t major, uint8_t minor, uint16_t limit) {
        Bytes p(20, 0xEE);
        p[0] = 0xFE;
        p[1] = 0x03;
        p[2] = major;
        p[3] = minor;
        p[4] = 0x00;
        p[5] = 0xF7;
        p[6] = static_cast<uint8_t>(limit >> 8);
        p[7] = static_cast<uint8_t>(limit & 0xFF);
        return p;
    };
    Bytes uuid = packet(3, 0, 8000);
    uuid[1] = 0x04;
    struct Case {
        const char *name;
        Bytes bytes;
        VersionCheck result;
        const char *line;
    } cases[] = {
        {"good", packet(3, 0, 8000), VersionCheck::kAccepted, ""},
        {"short", Bytes(19, 0), VersionCheck::kMalformed, "Malformed Version Packet - Device [4] Length [19]"},
        {"long", Bytes(21, 0), VersionCheck::kMalformed, "Malformed Version Packet - Device [4] Length [21]"},
        {"uuid", uuid, VersionCheck::kUuidMismatch, "UUID Mismatch - Device [4] UUID [0xfe4]"},
        {"major 2", packet(2, 0, 8000), VersionCheck::kBadMajor, "Unsupported Major Version - Device [4] Major [2]"},
        {"minor 1", packet(3, 1, 8000), VersionCheck::kBadMinor, "Unsupported Minor Version - Device [4] Major [1]"},
        {"no limit", packet(3, 0, 0), VersionCheck::kNoTransactionLength,
         "Insufficient Transaction Length - Device [4] Length [0]"},
    };
    for (const Case &c : cases) {
        port::testing::LogCapture log;
        VersionPacket v;
        EXPECT_EQ(checkVersionPacket(4, c.bytes.data(), c.bytes.size(), v), c.result) << c.name;
        if (*c.line) EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.dump();
        if (c.result == VersionCheck::kAccepted) {
            EXPECT_EQ(v.mtu, 247);
            EXPECT_EQ(v.transactionLimit, 8000);
        }
    }
}

}  // namespace
}  // namespace yqagw
