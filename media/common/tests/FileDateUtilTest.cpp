/*
 * Exercises Base64 coding, file and directory helpers, wildcard matching, duration and date
 * parsing, and UUID generation. The file test works in a temporary root and builds on its own
 * earlier steps, so their order matters. The date tests change the process-wide TZ variable and
 * put it back afterwards, calling tzset each time so that the C library notices.
 */
#include "media/common/FileDateUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "media/testing/LogRecorder.h"
#include "port/testing/temp_root.h"

using namespace Media::Common;

TEST(Base64Test, EncodesWithPaddingAndDecodesBack) {
    struct Case {
        // The third byte string is built with an explicit length, because its leading zero byte
        // would otherwise end it.
        std::string bytes, text;
    } cases[] = {{"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {std::string("\0\xff\x10", 3), "AP8Q"},
                 {"hello world", "aGVsbG8gd29ybGQ="}};
    for (const auto &c : cases) {
        std::string out;
        ASSERT_TRUE(Base64::encode(c.bytes, &out));
        EXPECT_EQ(c.text, out);
        std::string back;
        ASSERT_TRUE(Base64::decode(c.text, &back));
        EXPECT_EQ(c.bytes, back);
    }
    // Missing padding is accepted when decoding.
    std::string unpadded;
    EXPECT_TRUE(Base64::decode("TWE", &unpadded));
    EXPECT_EQ("Ma", unpadded);
    for (int n : {0, 1, 2, 3, 4}) {
        // Four characters for each started group of three bytes: 3 bytes give 4, and 4 bytes give
        // 8.
        EXPECT_EQ(n == 0 ? 0 : (n <= 3 ? 4 : 8), Base64::encodedLength(std::string(static_cast<size_t>(n), 'x')));
    }
}

TEST(Base64Test, BadTexts) {
    Media::Testing::LogRecorder recorder;
    // A refused encode must leave the output alone, which the preset text shows.
    std::string out = "kept";
    EXPECT_FALSE(Base64::encode("", &out));
    EXPECT_EQ("kept", out);
    EXPECT_TRUE(recorder.has("Base64:encode", "Invalid parameters"));
    EXPECT_FALSE(Base64::decode("abc", nullptr));
    // One character carries only 6 bits, less than a byte, so decoding succeeds with nothing in
    // it.
    EXPECT_TRUE(Base64::decode("T", &out));
    EXPECT_EQ("", out);
    // Padding may stand only at the end, and a text of padding alone is refused.
    EXPECT_FALSE(Base64::decode("TW=FuTWFu", &out));
    EXPECT_FALSE(Base64::decode("====", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(255, Base64::b64Lookup('='));
}

TEST(FileUtilTest, FilesDirectoriesAndPatterns) {
    port::testing::TempRoot root("fileutil");
    const std::string dir = root.path() + "/d";
    EXPECT_TRUE(FileUtil::makeDir(dir));
    // Creating a directory that already exists reports false.
    EXPECT_FALSE(FileUtil::makeDir(dir));
    EXPECT_TRUE(FileUtil::exists(dir));
    EXPECT_TRUE(FileUtil::write(dir + "/PL.a1", "abc"));
    // Writing no bytes still succeeds and creates the file, as the listing below shows.
    EXPECT_TRUE(FileUtil::write(dir + "/PL.b2", ""));
    EXPECT_TRUE(FileUtil::write(dir + "/keep.txt", "k"));
    EXPECT_EQ(3, FileUtil::size(dir + "/PL.a1"));
    EXPECT_EQ(-1, FileUtil::size(dir + "/none"));
    std::string data;
    EXPECT_TRUE(FileUtil::read(dir + "/PL.a1", &data));
    EXPECT_EQ("abc", data);
    EXPECT_FALSE(FileUtil::read(dir + "/none", &data));
    EXPECT_FALSE(FileUtil::read(dir + "/PL.a1", nullptr));
    std::vector<std::string> names;
    EXPECT_TRUE(FileUtil::list(dir, &names));
    // Compared as sets, because directory order is not fixed.
    EXPECT_EQ((std::set<std::string>{"PL.a1", "PL.b2", "keep.txt"}), std::set<std::string>(names.begin(), names.end()));
    // The star removes both PL files and must spare keep.txt.
    FileUtil::remove(dir + "/PL.*");
    EXPECT_TRUE(FileUtil::list(dir, &names));
    // The vector still held three names, so this also shows that list replaces old content instead
    // of appending.
    EXPECT_EQ(std::vector<std::string>{"keep.txt"}, names);
    // The directory still contains keep.txt, so remove has to take the contents along.
    FileUtil::remove(dir);
    EXPECT_FALSE(FileUtil::exists(dir));
    EXPECT_FALSE(FileUtil::list(dir, &names));
}

TEST(FileUtilTest, WildcardMatching) {
    // These are not the usual glob rules. A trailing star may match nothing ("PL." fits "PL.*"),
    // but "ab" does not fit "a*b". "axbxb" and "a.txt.txt" are refused although they end in the
    // right text, so swapping in a common matcher would break these rows.
    struct Case {
        const char *name, *pattern;
        bool match;
    } cases[] = {{"anything", "", true},   {"abc", "abc", true},      {"abcd", "abc", false},
                 {"PL.", "PL.*", true},    {"PL.xyz", "PL.*", true},  {"xPL.", "PL.*", false},
                 {"a.txt", "*.txt", true}, {"a.txt.txt", "*.txt", false}, {"ab", "a*b", false},
                 {"axxb", "a*b", true},    {"axbxb", "a*b", false}};
    for (const auto &c : cases) EXPECT_EQ(c.match, FileUtil::asteriskWildcardOnlyRegexMatch(c.name, c.pattern)) << c.name << " " << c.pattern;
}

TEST(DateUtilTest, DurationsAndDates) {
    EXPECT_DOUBLE_EQ(5400.0, DateUtil::getDurationInSeconds("PT1H30M0S"));
    EXPECT_DOUBLE_EQ(12.5, DateUtil::getDurationInSeconds("PT12.5S"));
    EXPECT_DOUBLE_EQ(42.0, DateUtil::getDurationInSeconds("42"));
    // A prefix and unit without a number is an error, -1, unlike a real zero such as "PT0S".
    EXPECT_DOUBLE_EQ(-1.0, DateUtil::getDurationInSeconds("PTS"));
    EXPECT_DOUBLE_EQ(-1.0, DateUtil::getDurationInSeconds(""));
    EXPECT_DOUBLE_EQ(0.0, DateUtil::getDurationInSeconds("PT0S"));
    EXPECT_DOUBLE_EQ(90.0, DateUtil::getDurationInSeconds("pt1m30s"));
    const char *zone = std::getenv("TZ");
    // Copied, since setenv may invalidate the pointer from getenv.
    const std::string previous = zone ? zone : "";
    // Dates are read as local time, so the expected seconds hold only with the zone set to UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(0, DateUtil::getDateInSeconds(""));
    // The fraction .678 is dropped, not rounded up.
    EXPECT_EQ(1577934245, DateUtil::getDateInSeconds("2020-01-02T03:04:05.678Z"));
    EXPECT_EQ(-1, DateUtil::getDateInSeconds("2020-01-02Z"));
    // A variable that was unset is unset again; an empty value would not be the same.
    if (zone) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    ASSERT_NE(nullptr, DateUtil::getCurrTime());
}

// A calendar time and the manifest date naming it give the same seconds in
// any time zone (both read as local time), so a live window computed from
// the two does not shift with the zone.
TEST(DateUtilTest, CalendarTimeMatchesTheManifestDateOfIt) {
    const char *zone = std::getenv("TZ");
    const std::string previous = zone ? zone : "";
    const std::time_t t = 1577934245;  // 2020-01-02T03:04:05Z
    std::vector<int64_t> seen;
    for (const char *tz : {"UTC", "XST5", "YST-9"}) {
        SCOPED_TRACE(tz);
        setenv("TZ", tz, 1);
        tzset();
        seen.push_back(DateUtil::getSecondsOf(t));
        EXPECT_EQ(DateUtil::getDateInSeconds("2020-01-02T03:04:05Z"), seen.back());
        // These zones have no daylight saving, so an hour stays 3600 seconds.
        EXPECT_EQ(seen.back() + 3600, DateUtil::getSecondsOf(t + 3600));
    }
    if (zone) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ(t, seen[0]);
    // POSIX zone strings count hours west of Greenwich as positive: XST5 is five hours behind UTC,
    // so the same clock reading is five hours later, and YST-9 is nine hours earlier.
    EXPECT_EQ(t + 5 * 3600, seen[1]);
    EXPECT_EQ(t - 9 * 3600, seen[2]);
}

TEST(UUIDGeneratorTest, VersionFourTextsAndBytes) {
    UUIDGenerator::setSalt(std::string(2000, 's'));
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string uuid = UUIDGenerator::generateUUID();
        ASSERT_EQ(36u, uuid.size());
        EXPECT_EQ('-', uuid[8]);
        EXPECT_EQ('-', uuid[13]);
        EXPECT_EQ('-', uuid[18]);
        EXPECT_EQ('-', uuid[23]);
        // Index 14 is the version digit and index 19 the variant digit, each the first of its
        // group.
        EXPECT_EQ('4', uuid[14]);
        EXPECT_NE(std::string::npos, std::string("89ab").find(uuid[19]));
        EXPECT_TRUE(seen.insert(uuid).second);
    }
    std::string text = "{" + *seen.begin() + "}";
    std::vector<unsigned char> bytes(16);
    EXPECT_TRUE(UUIDGenerator::convertUUIDStringToByteArray(text, &bytes));
    // The conversion stripped braces and dashes from text itself, leaving the 32 digits that the
    // next call starts from.
    EXPECT_EQ(32u, text.size());
    // 15 bytes would need 30 digits, so the length check refuses it.
    std::vector<unsigned char> wrong(15);
    EXPECT_FALSE(UUIDGenerator::convertUUIDStringToByteArray(text, &wrong));
}
