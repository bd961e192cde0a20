// The framework logger: tags, one platform line per call at its level, and
// the identifier masks.
#include <gtest/gtest.h>

#include <stdexcept>

#include "dreml/DremlLogger.h"
#include "port/testing/log_capture.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;

TEST(DremlLoggerTest, Tags) {
    EXPECT_EQ(DremlLogger("JSONUtil").getTag(), "Dreml:JSONUtil");
    EXPECT_EQ(DremlLogger({"A", "B"}).getTag(), "Dreml:A:B");
    EXPECT_EQ(DremlLogger({"DeviceInfo"}).getTag(), "Dreml:DeviceInfo");
    EXPECT_EQ(DremlLogger(std::initializer_list<const char*>{}).getTag(), "Dreml");
    EXPECT_EQ(DremlLogger("Auth", "10.0.0.7").getTag(), "Dreml:Auth(XXX.XXX.0.7)");
    EXPECT_EQ(DremlLogger("Auth", "aa:bb:cc:dd:ee:ff").getTag(), "Dreml:Auth(XXXee:ff)");
    EXPECT_EQ(DremlLogger({"A", "B"}, "serial-1").getTag(), "Dreml:A:B(serial-1)");
    const DremlLogger original("Copied");
    const DremlLogger copy(original);
    EXPECT_EQ(copy.getTag(), "Dreml:Copied");
}

TEST(DremlLoggerTest, EachLevelIsOneLineWithTheTagAndTheFormattedText) {
    const DremlLogger logger({"Disc", "Mgr"});
    LogCapture capture;
    logger.v("%s:msg=verbose, n=%d", "op", 0);
    logger.d("%s:msg=debug, n=%d", "op", 1);
    logger.i("%s:msg=info, n=%d", "op", 2);
    logger.w("%s:msg=warning, n=%d", "op", 3);
    logger.e("%s:msg=error, n=%d", "op", 4);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5u) << capture.dump();
    const char* const events[] = {"verbose", "debug", "info", "warning", "error"};
    for (int level = 0; level < 5; ++level) {
        EXPECT_EQ(lines[level].level, level);
        EXPECT_EQ(lines[level].tag, "Dreml:Disc:Mgr");
        EXPECT_EQ(lines[level].text, std::string("op:msg=") + events[level] + ", n=" + std::to_string(level));
    }
}

TEST(DremlLoggerTest, TheExceptionFormDoesNotReadTheMessageAsAFormat) {
    const DremlLogger logger("Util");
    LogCapture capture;
    logger.e("parse %d %s failed", std::runtime_error("bad input"));
    logger.i("note", std::logic_error("x"));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u) << capture.dump();
    EXPECT_EQ(lines[0].level, 4);
    EXPECT_EQ(lines[0].text, "parse %d %s failed: bad input");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].text, "note: x");
}

TEST(DremlLoggerTest, Masks) {
    const DremlLogger logger("Mask");
    struct Case {
        const char* input;
        const char* mac;
        const char* shortMac;
        const char* ip;
        const char* uid;
        const char* shortUid;
        const char* endpoint;
    };
    const char* const endpointId = "Dreml_Tv_01234567-89ab-cdef-0123-0123456789ab";
    for (const Case& test : {
             Case{"", "", "", "", "", "", ""},
             Case{"12:34:56:78:9a:bc", "XX:XX:XX:XX:9a:bc", "XXX9a:bc", "XXX", "XX:XX:XX:XX:9a:bc", "XXX9a:bc",
                  "12:34:56:78:9a:bc"},
             Case{"12:34:56:78:9a:bc:de", "XX:XX:XX:XX:XX:bc:de", "XXXbc:de", "XXX", "XX:XX:XX:XX:XX:bc:de",
                  "XXXbc:de", "12:34:56:78:9a:bc:de"},
             Case{"12:34:56:78:9a:bc:de:f0", "XX:XX:XX:XX:XX:XX:de:f0", "XXXde:f0", "XXX", "XX:XX:XX:XX:XX:XX:de:f0",
                  "XXXde:f0", "12:34:56:78:9a:bc:de:f0"},
             Case{"aa-bb-cc-dd-ee-ff", "XX-XX-XX-XX-ee-ff", "XXXee-ff", "XXX", "XX-XX-XX-XX-ee-ff", "XXXee-ff",
                  "aa-bb-cc-dd-ee-ff"},
             // Mixed separators and four groups are no MAC.
             Case{"aa:bb-cc:dd:ee:ff", "aa:bb-cc:dd:ee:ff", "aa:bb-cc:dd:ee:ff", "XXX", "aa:bb-cc:dd:ee:ff",
                  "aa:bb-cc:dd:ee:ff", "aa:bb-cc:dd:ee:ff"},
             Case{"aa:bb:cc:dd", "aa:bb:cc:dd", "aa:bb:cc:dd", "XXX", "aa:bb:cc:dd", "aa:bb:cc:dd", "aa:bb:cc:dd"},
             // Blanks around a MAC prevent recognition; around an address they are trimmed.
             Case{" aa:bb:cc:dd:ee:ff", " aa:bb:cc:dd:ee:ff", " aa:bb:cc:dd:ee:ff", "XXX", " aa:bb:cc:dd:ee:ff",
                  " aa:bb:cc:dd:ee:ff", " aa:bb:cc:dd:ee:ff"},
             Case{"192.168.4.20", "192.168.4.20", "192.168.4.20", "XXX.XXX.4.20", "XXX.XXX.4.20", "XXX.XXX.4.20",
                  "192.168.4.20"},
             Case{" 10.1.2.3 ", " 10.1.2.3 ", " 10.1.2.3 ", "XXX.XXX.2.3", "XXX.XXX.2.3", "XXX.XXX.2.3", " 10.1.2.3 "},
             Case{"256.1.1.1", "256.1.1.1", "256.1.1.1", "XXX", "256.1.1.1", "256.1.1.1", "256.1.1.1"},
             Case{"G090XG1234567ABC", "G090XG1234567ABC", "G090XG1234567ABC", "XXX", "G090XG1234567ABC",
                  "G090XG1234567ABC", "XXXXXXXXXXXXXABC"},
             Case{"g090xg1234567abc", "g090xg1234567abc", "g090xg1234567abc", "XXX", "g090xg1234567abc",
                  "g090xg1234567abc", "g090xg1234567abc"},
             Case{"G090XG1234567ABCD", "G090XG1234567ABCD", "G090XG1234567ABCD", "XXX", "G090XG1234567ABCD",
                  "G090XG1234567ABCD", "G090XG1234567ABCD"},
             Case{endpointId, endpointId, endpointId, "XXX", endpointId, endpointId, "Dreml_Tv_XXX89ab"},
             Case{"Dreml_T1_01234567-89ab-cdef-0123-0123456789ab", "Dreml_T1_01234567-89ab-cdef-0123-0123456789ab",
                  "Dreml_T1_01234567-89ab-cdef-0123-0123456789ab", "XXX",
                  "Dreml_T1_01234567-89ab-cdef-0123-0123456789ab", "Dreml_T1_01234567-89ab-cdef-0123-0123456789ab",
                  "Dreml_T1_01234567-89ab-cdef-0123-0123456789ab"},
         }) {
        SCOPED_TRACE(std::string("'") + test.input + "'");
        EXPECT_EQ(logger.obfuscateMac(test.input), test.mac);
        EXPECT_EQ(logger.compressAndObfuscateMac(test.input), test.shortMac);
        EXPECT_EQ(logger.obfuscateIp(test.input), test.ip);
        EXPECT_EQ(logger.obfuscateUid(test.input), test.uid);
        EXPECT_EQ(logger.compressAndObfuscateUid(test.input), test.shortUid);
        EXPECT_EQ(logger.obfuscateEndptId(test.input), test.endpoint);
    }
}

TEST(DremlLoggerTest, HelpersTellWhetherTheyRecognisedTheText) {
    const DremlLogger logger("Mask");
    EXPECT_EQ(logger.obfuscateMacHelper("", false), std::make_pair(true, std::string()));
    EXPECT_EQ(logger.obfuscateIPHelper("256.1.1.1"), std::make_pair(false, std::string("256.1.1.1")));
    EXPECT_EQ(logger.obfuscateDSNHelper(" G090XG1234567ABC "), std::make_pair(true, std::string("XXXXXXXXXXXXXABC")));
    EXPECT_EQ(logger.obfuscateDremlEpIdHelper("Dreml_Tv_x"), std::make_pair(false, std::string("Dreml_Tv_x")));
    EXPECT_EQ(logger.obfuscateUidHelper("10.0.0.7", true), std::make_pair(true, std::string("XXX.XXX.0.7")));
    EXPECT_TRUE(logger.validateExpression("abc", "[a-c]+"));
    EXPECT_FALSE(logger.validateExpression("abcd", "[a-c]+"));  // the whole text
    EXPECT_FALSE(logger.validateExpression("abc", "[a-"));      // no pattern
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
