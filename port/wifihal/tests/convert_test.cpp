/*
 * Checks the conversions between the daemon's text, key=value fields joined by a separator byte,
 * and fixed-size byte records read by offset. A profile is turned into text and listing lines are
 * turned back into profiles; scan lists, connection state, zero-touch candidates and driver
 * statistics go from text to record. The tests write and read raw offsets, so a moved field or a
 * changed width shows up as a failure. Several reuse one buffer for consecutive calls, which also
 * shows that a conversion leaves no values from the call before.
 */
#include "convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace wifihal;

// Puts the separator between parts and not at the ends: {"a=1", "b=2"} becomes a=1, one kSep, b=2.
std::string fields(std::initializer_list<const char *> parts) {
    std::string out;
    for (const char *p : parts) {
        if (!out.empty()) out += kSep;
        out += p;
    }
    return out;
}

// The profile has the name at 0 with its length at 32, the passphrase at 33 with its length at 97,
// the security as 32 bits at 208 and the priority at 412. Field order in the payload matters too,
// as whole strings are compared.
TEST(WifiHalConvert, ProfileBecomesTheDaemonsPayloadPerSecurity) {
    struct Case {
        uint32_t security;
        const char *key;
        std::string payload;
    };
    const Case cases[] = {
        {kSecOpen, "", fields({"ssid=cafe", "key_mngmt=NONE", "priority=7"})},
        {kSecWpa2, "secret99", fields({"ssid=cafe", "key_mngmt=WPA-PSK", "proto=RSN", "password=secret99", "priority=7"})},
        {kSecWpa, "secret99", fields({"ssid=cafe", "key_mngmt=WPA-PSK", "proto=WPA", "password=secret99", "priority=7"})},
        {kSecEap, "pw", fields({"ssid=cafe", "key_mngmt=WPA-EAP", "password=pw", "priority=7"})},
        {kSecWpa2, "short12", ""},  // a passphrase of 7 characters
    };
    for (const Case &c : cases) {
        // Zeroed anew for each case, so a short key is not followed by the rest of a longer one.
        uint8_t p[416] = {};
        std::memcpy(p, "cafe", 4);
        p[32] = 4;
        std::memcpy(p + 33, c.key, std::strlen(c.key));
        p[97] = static_cast<uint8_t>(std::strlen(c.key));
        putU32(p + 208, c.security);
        p[412] = 7;
        // An empty payload means the profile was refused, as for the 7-character passphrase.
        EXPECT_EQ(profileToPayload(p), c.payload) << c.security;
    }
}

// WEP keys lie in four slots of 27 bytes from 98, each with 26 bytes of key and then a length
// byte. Key 1 is thus at 98 + 27 = 125 with its length at 124 + 27 = 151, and the slots end at 98
// + 4 * 27 = 206, where the index of the key in use is kept. Each refusal below changes one value
// and then restores it, so that no earlier fault can cause the next empty result.
TEST(WifiHalConvert, WepAndHiddenProfileAndRefusedLengths) {
    uint8_t p[416] = {};
    std::memcpy(p, "old", 3);
    p[32] = 3;
    putU32(p + 208, kSecWep);
    std::memcpy(p + 98 + 27, "abcde", 5);  // key 1
    p[124 + 27] = 5;
    p[206] = 1;
    p[212] = 1;
    EXPECT_EQ(profileToPayload(p),
              fields({"ssid=old", "key_mngmt=NONE", "wep_key1=abcde", "wep_tx_keyidx=1", "hidden=1", "priority=0"}));
    for (uint8_t bad : {27, 9, 11, 25}) {  // longer than the field, or no WEP key length
        p[124 + 27] = bad;
        EXPECT_EQ(profileToPayload(p), "") << int(bad);
    }
    p[124 + 27] = 5;
    p[206] = 4;  // no such key
    EXPECT_EQ(profileToPayload(p), "");
    // Slot 2 was never written, so its length byte at 124 + 54 = 178 is 0.
    p[206] = 2;  // a key that is empty
    EXPECT_EQ(profileToPayload(p), "");
    p[206] = 1;
    p[32] = 33;
    EXPECT_EQ(profileToPayload(p), "");
    p[32] = 0;
    EXPECT_EQ(profileToPayload(p), "");
    // The name is valid again; now the passphrase length is one more than the 64 bytes between 33
    // and 97. It is refused although this is a WEP profile, which has no use for a passphrase.
    p[32] = 3;
    p[97] = 65;
    EXPECT_EQ(profileToPayload(p), "");
}

// The reverse direction. The buffer starts uninitialised, so the conversion has to write every
// byte that is read here.
TEST(WifiHalConvert, ListingLineBecomesAProfileRecord) {
    uint8_t p[416];
    ASSERT_TRUE(profileFromLine(
        fields({"ssid=\"home net\"", "hidden=1", "proto=RSN", "key_mgmt=WPA-PSK", "priority=12", "status=[DISABLED]"}),
        p));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(p), p[32]), "home net");
    // WPA-PSK alone does not settle the security: proto=RSN makes it WPA2.
    EXPECT_EQ(getU32(p + 208), kSecWpa2);
    EXPECT_EQ(p[212], 1);
    EXPECT_EQ(getU32(p + 216), 1u);
    EXPECT_EQ(p[412], 12);
    // Same buffer again: the priority 12 and the disabled mark of the first line must both go back
    // to 0.
    ASSERT_TRUE(profileFromLine(fields({"ssid=\"x\"", "key_mgmt=WEP", "priority=300", "status="}), p));
    EXPECT_EQ(getU32(p + 208), kSecWep);
    EXPECT_EQ(p[412], 0);  // out of range: left 0
    EXPECT_EQ(getU32(p + 216), 0u);
    EXPECT_FALSE(profileFromLine(fields({"hidden=1"}), p));
    // One character more than the 32 bytes of the name field; the line is refused, not cut.
    EXPECT_FALSE(profileFromLine("ssid=\"" + std::string(33, 'a') + "\"", p));
}

// A list is a count in the first 4 bytes and then records of 44 bytes: name at 0, its length at
// 32, security at 36, RSSI at 40. The detailed form has 48 bytes, with the BSSID at 32, the name
// length at 38, security at 40, a one-byte RSSI at 44 and the frequency at 46.
TEST(WifiHalConvert, ScanListsAreBoundedByTheirRoom) {
    const std::string text = fields({"ssid=one", "smethod=WPA2-PSK", "rssi=-40"}) + "\n" +
                             fields({"ssid=two", "smethod=", "rssi=junk"}) + "\n" +
                             "ssid=" + std::string(40, 'z') + "\n" +
                             fields({"ssid=three", "smethod=WEP", "rssi=-90"}) + "\n";
    uint8_t list[4 + 3 * 44];
    EXPECT_EQ(scanList(text, false, list, sizeof list), 3u);  // the over-long SSID is left out
    EXPECT_EQ(std::string(reinterpret_cast<char *>(list + 4 + 88), list[4 + 88 + 32]), "three");
    // One byte short of a third record: the list holds two whole records, and the count stored in
    // it agrees with the returned one.
    EXPECT_EQ(scanList(text, false, list, 4 + 2 * 44 + 43), 2u);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(list + 4), list[4 + 32]), "one");
    EXPECT_EQ(getU32(list + 4 + 36), kSecWpa2);
    EXPECT_EQ(static_cast<int32_t>(getU32(list + 4 + 40)), -40);
    EXPECT_EQ(static_cast<int32_t>(getU32(list + 48 + 40)), 0);  // unreadable RSSI
    const std::string detailed =
        fields({"bssid=02:00:00:00:01:0a", "freq=5180", "ssid=five", "smethod=WPA-PSK", "rssi=-61"}) + "\n";
    uint8_t d[4 + 48];
    ASSERT_EQ(scanList(detailed, true, d, sizeof d), 1u);
    EXPECT_EQ(d[4 + 32 + 5], 0x0a);
    EXPECT_EQ(d[4 + 38], 4);
    EXPECT_EQ(getU32(d + 4 + 40), kSecWpa);
    EXPECT_EQ(static_cast<int8_t>(d[4 + 44]), -61);
    EXPECT_EQ(d[4 + 46] | d[4 + 47] << 8, 5180);
    // Three bytes cannot hold even the count.
    EXPECT_EQ(scanList(detailed, true, d, 3), 0u);
}

// BSSID at 0 in the order it is written, name at 6 with its length at 38, security at 40, IP
// address at 48, frequency at 64 and reason at 68.
TEST(WifiHalConvert, StatePayloadFillsTheConnectionInformation) {
    uint8_t info[76];
    connInfoFromFields(parseFields(fields({"state=L2CONNECTED", "ssid=home", "key_mgmt=WPA2-PSK",
                                           "bssid=02:00:00:00:01:00", "freq=2437", "ip=10.0.0.5"})),
                       info);
    EXPECT_EQ(info[5], 0x00);
    EXPECT_EQ(info[4], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info + 6), info[38]), "home");
    EXPECT_EQ(getU32(info + 40), kSecWpa2);
    EXPECT_EQ(getU32(info + 44), 2u);
    EXPECT_EQ(info[48], 10);
    EXPECT_EQ(info[51], 5);
    EXPECT_EQ(info[64] | info[65] << 8, 2437);
    // The second text names no network, so the name length must fall from 4 to 0 in the reused
    // record.
    connInfoFromFields(parseFields(fields({"state=DISCONNECTED", "reason=-1"})), info);
    EXPECT_EQ(static_cast<int32_t>(getU32(info + 68)), -1);
    EXPECT_EQ(info[38], 0);
}

// A repeated key keeps its last value, an empty field is skipped, a word without = becomes its own
// value, and only the first = splits. The five pieces here therefore leave three entries.
TEST(WifiHalConvert, FieldsFollowTheDaemonsRules) {
    const Fields f = parseFields(std::string("a=1") + kSep + kSep + "flag" + kSep + "a=2" + kSep + "b=x=y");
    EXPECT_EQ(f.at("a"), "2");
    EXPECT_EQ(f.at("flag"), "flag");
    EXPECT_EQ(f.at("b"), "x=y");
    EXPECT_EQ(f.size(), 3u);
}

// The table is a 16-bit count and then records of 51 bytes: 18 for the MAC text with its
// terminator, 33 for the name with its own. The found record has the name first, the MAC at 33 and
// the RSSI at 51.
TEST(WifiHalConvert, ZeroTouchCandidatesAndEventsBecomeFixedRecords) {
    const std::string sep(1, '\x19');
    std::string text;
    for (int i = 0; i < 10; ++i) text += "mac=aa:bb:cc:00:00:0" + std::to_string(i) + sep + "ssid=cam" + std::to_string(i) + "\n";
    text = "ssid=no-mac\n" + text;  // a line without a MAC is no candidate
    uint8_t table[wifihal::kZqsTableSize];
    wifihal::zqsTableFromText(text, table);
    EXPECT_EQ(table[0] | table[1] << 8, 8);  // at most eight
    const char *first = reinterpret_cast<const char *>(table + 2);
    EXPECT_STREQ(first, "aa:bb:cc:00:00:00");
    EXPECT_STREQ(first + 18, "cam0");
    EXPECT_STREQ(first + 7 * 51 + 18, "cam7");

    uint8_t found[wifihal::kZqsFoundSize];
    // Both texts are too long: the name loses its quotes and is cut to 32 characters, the address
    // is cut to 17.
    wifihal::zqsFoundFromFields(wifihal::parseFields("ssid=\"" + std::string(40, 's') + "\"" + sep + "rssi=-61" + sep +
                                                     "mac=aa:bb:cc:dd:ee:ff:00:11"),
                                found);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(found)), std::string(32, 's'));  // cut, terminated
    EXPECT_EQ(std::string(reinterpret_cast<char *>(found) + 33), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(static_cast<int8_t>(found[51]), -61);
}

// In the 2.4 GHz band the channel is (MHz - 2407) / 5, so 2437 gives 6, with 2484 as the exception
// for 14. At 5 GHz it is (MHz - 5000) / 5, so 5180 gives 36. A frequency off the 5 MHz raster or
// outside the bands gives 0.
TEST(WifiHalConvert, FrequencyGivesTheChannel) {
    struct Case {
        uint16_t mhz;
        uint8_t channel;
    };
    for (const Case &c : {Case{2412, 1}, Case{2437, 6}, Case{2472, 13}, Case{2484, 14}, Case{5180, 36}, Case{5825, 165},
                          Case{0, 0}, Case{2413, 0}, Case{2500, 0}, Case{6000, 0}})
        EXPECT_EQ(wifihal::channelOf(c.mhz), c.channel) << c.mhz;
}

TEST(WifiHalConvert, DriverStatisticsFillTheRecord) {
    uint8_t s[wifihal::kStatsSize];
    // The empty lasttxpower does not spoil the record: a missing value matters just for the
    // channel and the signal.
    ASSERT_TRUE(wifihal::coreStatsFromText(
        "channel=36;txframes=90;txfail=10;rxframes=2045;rxcrc=12;rxper=3;rxdrop=4;phymode=802.11n;noise=-91;"
        "lasttxrate=72200000;lasttxpower=;lastrxrate=65000000;lastrxdatarssi=-58\n",
        s));
    EXPECT_EQ(wifihal::getU32(s), 90u);
    EXPECT_EQ(wifihal::getU32(s + 8), 10u);
    EXPECT_EQ(wifihal::getU32(s + 12), 2045u);
    EXPECT_EQ(wifihal::getU32(s + 16), 12u);
    EXPECT_EQ(static_cast<int8_t>(s[28]), -91);
    EXPECT_EQ(static_cast<int8_t>(s[36]), -58);
    EXPECT_EQ(s[39], 36);
    // Refused when the channel or the signal is missing, when the channel does not fit its byte
    // (300) or when the signal is positive (12).
    for (const char *bad : {"", "channel=;lastrxdatarssi=-58", "channel=36;lastrxdatarssi=", "channel=300;lastrxdatarssi=-5",
                            "channel=6;lastrxdatarssi=12", "txframes=1"})
        EXPECT_FALSE(wifihal::coreStatsFromText(bad, s)) << bad;
}

// Band is 0 for 2.4 GHz and 1 for 5 GHz. Unlike the statistics record, this one needs no signal:
// the channel is enough, and an absent or unlisted mode becomes 5.
TEST(WifiHalConvert, CapabilityFromTheDriverStatistics) {
    struct Case {
        const char *text;
        uint32_t band, phy;
    } cases[] = {
        {"channel=36;phymode=802.11ac;lastrxdatarssi=-58\n", 1, 3},
        {"channel=6;phymode=802.11n\n", 0, 2},
        {"channel=14;phymode=802.11b", 0, 0},
        {"channel=1;phymode=802.11g", 0, 1},
        {"channel=149;phymode=802.11ax", 1, 4},
        {"channel=11;phymode=", 0, 5},          // no mode reported: unknown
        {"channel=40;phymode=802.11a", 1, 5},   // no standard of the record's
    };
    uint8_t c[wifihal::kCapabilitySize];
    for (const Case &k : cases) {
        ASSERT_TRUE(wifihal::capabilityFromText(k.text, c)) << k.text;
        EXPECT_EQ(wifihal::getU32(c), k.band) << k.text;
        EXPECT_EQ(wifihal::getU32(c + 4), k.phy) << k.text;
        EXPECT_EQ(wifihal::getU32(c + 8), 0u) << k.text;
        EXPECT_EQ(wifihal::getU32(c + 16), 2u) << k.text;
    }
    // 0 and 256 lie just outside the channels that are accepted.
    for (const char *bad : {"", "phymode=802.11n", "channel=;phymode=802.11n", "channel=0", "channel=256"})
        EXPECT_FALSE(wifihal::capabilityFromText(bad, c)) << bad;
}

}  // namespace
