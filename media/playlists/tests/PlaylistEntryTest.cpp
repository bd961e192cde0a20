/*
 * Pins down the text form of a playlist entry, its equality, URL clean-up and init segment size,
 * then the key information an entry can carry and the two ways of filling an IV. Most checks build
 * a value and compare its public fields or its exact text. Failing paths are also checked through
 * a log recorder, which is created before the call whose log line is looked up. Output buffers
 * often start with a marker value, so a test can tell replaced content from untouched content.
 */
#include "media/playlists/PlaylistEntry.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "media/testing/LogRecorder.h"

using namespace Media::Sourcer;
using Media::Testing::LogRecorder;

namespace {
// Each value is cut to one byte by the cast, so callers keep to 0 to 255; 258 would silently
// become 2.
std::vector<unsigned char> bytes(std::initializer_list<int> values) {
    std::vector<unsigned char> out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}
}  // namespace

TEST(PlaylistEntryTest, SerialisationRoundTrips) {
    // With no flags and no headers the text is just the URL, so a plain URL is itself a readable
    // serialised entry. The duration 3.0 does not appear in it.
    PlaylistEntry bare("http://h/a.aac", 3.0, false, {}, false);
    EXPECT_EQ("http://h/a.aac", PlaylistEntry::serialize(bare));
    PlaylistEntry back = PlaylistEntry::deserialize("http://h/a.aac");
    EXPECT_EQ("http://h/a.aac", back.url);
    EXPECT_TRUE(back.headers.empty());
    EXPECT_FALSE(back.isMediaInitSection || back.discontinuity);

    // Fixes the marker order: init section, discontinuity, one marker per header, then the URL. As
    // soon as another marker is present, the URL needs its own.
    PlaylistEntry full("u", 1.0, true, {"h1", "h2"}, true);
    const std::string text = PlaylistEntry::serialize(full);
    EXPECT_EQ("| MIS || DISCONT || HEAD |h1| HEAD |h2| URL |u", text);
    PlaylistEntry again = PlaylistEntry::deserialize(text);
    // Holds only because equality ignores the duration: 1.0 was never written to the text, so it
    // cannot come back from it.
    EXPECT_EQ(full, again);
    EXPECT_EQ((std::vector<std::string>{"h1", "h2"}), again.headers);

    PlaylistEntry init("u", 0.0, true, {}, false);
    EXPECT_EQ("| MIS || URL |u", PlaylistEntry::serialize(init));
    PlaylistEntry initBack = PlaylistEntry::deserialize("| MIS || URL |u");
    EXPECT_EQ("u", initBack.url);
    EXPECT_TRUE(initBack.isMediaInitSection);
}

TEST(PlaylistEntryTest, HeadersWithoutUrlMarkerGiveAnInvalidEntry) {
    LogRecorder recorder;
    // A header ends where the next marker begins. The second marker closes h1, but nothing closes
    // h2, so h1 is kept, h2 is dropped and the URL stays unset.
    PlaylistEntry entry = PlaylistEntry::deserialize("| HEAD |h1| HEAD |h2");
    EXPECT_FALSE(entry.isValid());
    EXPECT_EQ(std::vector<std::string>{"h1"}, entry.headers);
    EXPECT_TRUE(recorder.has("PlaylistEntry:deserializeHeadersAndURL", "reason=urlPrefixNotFound"));
}

TEST(PlaylistEntryTest, EqualityIgnoresDurationAndEncryption) {
    PlaylistEntry a("u", 1.0, false, {"Range: bytes=0-9"}, false);
    PlaylistEntry b("u", 7.0, false, {"Range: bytes=0-9"}, false);
    // Now b differs from a in both duration and key information, while URL, headers and flags
    // still match.
    b.encryptionInfo = std::make_shared<EncryptionInfo>("k", "0x00000000000000000000000000000001", EncryptionInfo::AES_128);
    EXPECT_EQ(a, b);
    b.discontinuity = true;
    EXPECT_NE(a, b);
}

TEST(PlaylistEntryTest, UrlCharacterEntitiesAreReplaced) {
    // The constructor itself replaces the entity, 38 being the character code of the ampersand, so
    // the field already holds the final URL.
    EXPECT_EQ("http://h/a?x=1&y=2", PlaylistEntry("http://h/a?x=1&#38;y=2", 0, false, {}, false).url);
}

TEST(PlaylistEntryTest, InitSegmentSizeFromFirstRangeHeader) {
    // Both ends of a byte range count, so the size is last minus first plus one: 299 - 200 + 1 =
    // 100, and 0-1023 gives 1024. An open end, a missing dash, no headers, an entry that is no
    // init section, or a range that is not in the first header gives 0.
    struct Case {
        bool init;
        std::vector<std::string> headers;
        int size;
    } cases[] = {
        {true, {"Range: bytes=200-299"}, 100},
        {true, {"Range: bytes=0-1023"}, 1024},
        {true, {"Range: bytes=100-"}, 0},
        {false, {"Range: bytes=200-299"}, 0},
        {true, {"X: y", "Range: bytes=200-299"}, 0},
        {true, {"Range: bytes=12"}, 0},
        {true, {}, 0},
    };
    for (const auto &c : cases) {
        PlaylistEntry entry("u", 0.0, c.init, c.headers, false);
        EXPECT_EQ(c.size, entry.getInitSegmentSize());
        // Read after the getter, so this shows that the two agree, not that the field is filled
        // before the first call.
        EXPECT_EQ(c.size, entry.initSegmentSize);
    }
}

TEST(EncryptionInfoTest, TypeTextsAndValidity) {
    EXPECT_EQ("NONE", EncryptionInfo::typeToString(EncryptionInfo::NONE));
    EXPECT_EQ("AES-128", EncryptionInfo::typeToString(EncryptionInfo::AES_128));
    EXPECT_EQ("SAMPLE-AES", EncryptionInfo::typeToString(EncryptionInfo::SAMPLE_AES));
    EXPECT_EQ("UNSUPPORTED", EncryptionInfo::typeToString(EncryptionInfo::UNSUPPORTED));
    // A value outside the named types yields empty text instead of falling back to one of the
    // names.
    EXPECT_EQ("", EncryptionInfo::typeToString(static_cast<EncryptionInfo::Type>(9)));

    PlaylistEntry entry("u", 1, false, {}, false);
    EXPECT_FALSE(entry.isEncrypted());
    // The entry holds a shared pointer, so the field changes below act on the entry without
    // assigning it again. An empty key URL alone makes it count as unencrypted.
    entry.encryptionInfo = std::make_shared<EncryptionInfo>("", "0x00000000000000000000000000000001", EncryptionInfo::AES_128);
    EXPECT_FALSE(entry.isEncrypted());
    entry.encryptionInfo->url = "http://k";
    EXPECT_TRUE(entry.isEncrypted());
    // The URL and IV are still set, so the type alone decides here.
    entry.encryptionInfo->type = EncryptionInfo::UNSUPPORTED;
    EXPECT_FALSE(entry.isEncrypted());
    entry.encryptionInfo->type = EncryptionInfo::NONE;
    EXPECT_FALSE(entry.isEncrypted());

    std::ostringstream text;
    EncryptionInfo info("http://k", "0x0102030405060708090a0b0c0d0e0f10", EncryptionInfo::AES_128);
    // The key is filled so that the exact comparison below proves that neither key bytes nor the
    // IV get into the printed text.
    info.key = bytes({1, 2, 3});
    text << info;
    EXPECT_EQ("{type:AES-128,url:http://k}", text.str());
}

TEST(EncryptionInfoTest, HexIvConversion) {
    LogRecorder recorder;
    // Starts with one byte, so the match below shows that old content is replaced, not appended
    // to.
    std::vector<unsigned char> iv = bytes({9});
    // 32 digits make 16 bytes. The capital A here and the 0X prefix below show that letter case
    // does not matter.
    const std::string digits32 = "000102030405060708090A0b0c0d0e0f";
    EXPECT_TRUE(EncryptionInfo::convertHexToByteArray("0X" + digits32, &iv));
    EXPECT_EQ(bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), iv);

    // Dropping one digit leaves 31 plus the prefix, which is the length=33 looked up after the
    // loop. The 1x text has the full 34 characters, so only its prefix can be at fault.
    struct Case {
        std::string text;
        const char *needle;
    } failures[] = {
        {"0x" + digits32.substr(1), "reason=incorrectLength"},
        {"", "length=0"},
        {"1x" + digits32, "reason=ivStringNotStartWith0x"},
    };
    for (const auto &c : failures) {
        std::vector<unsigned char> out = bytes({7});
        EXPECT_FALSE(EncryptionInfo::convertHexToByteArray(c.text, &out));
        // A failed conversion must leave the caller's buffer as it was.
        EXPECT_EQ(bytes({7}), out);
        EXPECT_TRUE(recorder.has("EncryptionInfo:convertHexToByteArray", c.needle)) << c.needle << recorder.dump();
    }
    EXPECT_TRUE(recorder.has("EncryptionInfo:convertHexToByteArray", "length=33"));
    EXPECT_FALSE(EncryptionInfo::convertHexToByteArray("0x" + digits32, nullptr));
    EXPECT_TRUE(recorder.has("EncryptionInfo:convertHexToByteArray", "reason=nullIVByteArray"));

    // The constructor does not report a malformed IV: the field ends up as sixteen zero bytes, and
    // isValid() still returns true.
    EncryptionInfo bad("http://k", "0x12", EncryptionInfo::AES_128);
    EXPECT_EQ(std::vector<unsigned char>(16, 0), bad.iv);
    EXPECT_TRUE(bad.isValid());
}

TEST(EncryptionInfoTest, IvFromSequenceNumber) {
    std::vector<unsigned char> iv;
    ASSERT_TRUE(EncryptionInfo::getIVFromSequenceId(1, &iv));
    std::vector<unsigned char> expected(16, 0);
    expected[15] = 1;
    EXPECT_EQ(expected, iv);
    // The number is stored with its highest byte first: 258 is 1 * 256 + 2, so byte 14 is 1 and
    // byte 15 is 2. The vector is reused, so earlier content must be overwritten.
    ASSERT_TRUE(EncryptionInfo::getIVFromSequenceId(258, &iv));
    expected[14] = 1;
    expected[15] = 2;
    EXPECT_EQ(expected, iv);
    ASSERT_TRUE(EncryptionInfo::getIVFromSequenceId(std::numeric_limits<uint64_t>::max(), &iv));
    // A 64-bit number reaches only the last eight bytes; the first eight stay zero even at the
    // maximum.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i < 8 ? 0 : 0xFF, iv[i]) << i;
}
