// Status names, both Base64 forms, JSON parsing and writing, and UUIDs
// (checked against python3's uuid module).
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "dreml/Base64.h"
#include "dreml/JSONUtil.h"
#include "dreml/UUIDGenerator.h"
#include "dreml/Utils.h"
#include "port/testing/child.h"
#include "port/testing/deep_input.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using port::testing::LogCapture;

TEST(HelpersTest, StatusNames) {
    EXPECT_EQ(Utils::getDremlStatusString(DREML_STATUS_OK), "DREML_STATUS_OK");
    EXPECT_EQ(Utils::getDremlStatusString(5), "DREML_STATUS_ENOTREG");
    EXPECT_EQ(Utils::getDremlStatusString(7), "DREML_STATUS_TRY_AGAIN");
    EXPECT_EQ(Utils::getDremlStatusString(8), "DREML_STATUS_UNKNOWN");
    EXPECT_EQ(Utils::getDremlStatusString(-1), "DREML_STATUS_UNKNOWN");
}

TEST(HelpersTest, ServiceAddressDeleterReleasesTextOfKnownVersionsOnly) {
    // Run under the address sanitizer: a text left behind shows as a leak,
    // a text released that the record does not own as a bad free.
    auto deleter = Utils::getServiceAddressDeleter();
    for (uint32_t protocol : {0u, 1u}) {
        auto* record = new ::port::dreml::DremlServiceAddressRecord{protocol, 8, new char[9]{"10.0.0.1"}};
        deleter(record);
        deleter(new ::port::dreml::DremlServiceAddressRecord{protocol, 0, nullptr});
    }
    char notOwned[] = "fe80::1";
    for (uint32_t protocol : {2u, 0xffffffffu}) {
        deleter(new ::port::dreml::DremlServiceAddressRecord{protocol, 7, notOwned});
    }
    EXPECT_STREQ(notOwned, "fe80::1");
    deleter(nullptr);
}

TEST(HelpersTest, Base64ObjectForm) {
    std::string text = "untouched";
    EXPECT_FALSE(Base64::encode("", &text));
    EXPECT_EQ(text, "untouched");
    EXPECT_FALSE(Base64::encode("a", nullptr));
    struct Case {
        std::string bytes;
        const char* encoded;
    };
    for (const Case& test : {Case{"A", "QQ=="}, Case{"AB", "QUI="}, Case{"ABC", "QUJD"},
                             Case{std::string("\0\xff\x10\x80", 4), "AP8QgA=="}}) {
        SCOPED_TRACE(test.encoded);
        ASSERT_TRUE(Base64::encode(test.bytes, &text));
        EXPECT_EQ(text, test.encoded);
        EXPECT_EQ(Base64::encodedLength(test.bytes), text.size());
        std::string bytes;
        EXPECT_TRUE(Base64::decode(text, &bytes));
        EXPECT_EQ(bytes, test.bytes);
    }
    EXPECT_EQ(Base64::decodedLength("QQ=="), 1u);
    std::string bytes;
    EXPECT_TRUE(Base64::decode("QQ", &bytes));  // unpadded is taken
    EXPECT_EQ(bytes, "A");
    EXPECT_FALSE(Base64::decode("", &bytes));
    EXPECT_EQ(Base64::b64Lookup('/'), 63);
    EXPECT_EQ(Base64::b64Lookup('*'), 255);
}

TEST(HelpersTest, Base64PlainForm) {
    initBase64Decoder();
    uint8_t buffer[8] = {};
    EXPECT_EQ(base64DecodedSize("QUJD"), 3u);
    EXPECT_EQ(base64DecodedSize("QQ=="), 1u);
    EXPECT_EQ(base64DecodedSize(nullptr), 0u);
    EXPECT_EQ(base64Decode("QUJDRA==", buffer, 4), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "ABCD");
    EXPECT_EQ(base64Decode("QUJDRA", buffer, sizeof(buffer)), 1);    // not a multiple of 4
    EXPECT_EQ(base64Decode("QUJDRA==", buffer, 3), 1);              // one byte too short
    EXPECT_EQ(base64Decode("QU*D", buffer, sizeof(buffer)), 1);      // outside the alphabet
    EXPECT_EQ(base64Decode(nullptr, buffer, sizeof(buffer)), 1);
    EXPECT_EQ(base64Decode("", buffer, 0), 0);
    // Pads where no byte was promised write nothing past the buffer.
    uint8_t one[1] = {0x5a};
    EXPECT_EQ(base64Decode("====", one, 0), 0);
    EXPECT_EQ(one[0], 0x5a);
    EXPECT_TRUE(base64IsValidChar('='));
    EXPECT_FALSE(base64IsValidChar('-'));
}

class JsonTest : public port::testing::PortRootTest {};

TEST_F(JsonTest, ParseFailuresAreLoggedAndCounted) {
    struct Case {
        std::string source;
        const char* error;
    };
    const std::string deep = port::testing::nestedJsonArrays(port::testing::kHostileDepth);
    for (const Case& test : {Case{"", "The document is empty."},
                             Case{"{} {}", "The document root must not be followed by other values."},
                             Case{"{\"a\":}", "Invalid value."}, Case{deep, "Nesting too deep."},
                             // Read as infinity, which no writer writes again.
                             Case{"66066e306", "Number too big to be stored in double."},
                             Case{"{\"a\": [1, -66066e306]}", "Number too big to be stored in double."}}) {
        SCOPED_TRACE(test.error);
        LogCapture capture;
        rapidjson::Document document;
        EXPECT_FALSE(JSONUtil::parseIntoDoc(document, test.source.c_str()));
        ASSERT_EQ(capture.lines().size(), 1u) << capture.dump();
        EXPECT_EQ(capture.lines()[0].tag, "Dreml:JSONUtil");
        EXPECT_EQ(capture.lines()[0].text.rfind(std::string("parseIntoDoc:msg=failedToParse, parseError=") +
                                                    test.error + ", source=",
                                                0),
                  0u)
            << capture.lines()[0].text.substr(0, 200);
    }
    int counted = 0;
    for (const auto& record : port::metrics::readRecords(port::metrics::qmetFile())) {
        EXPECT_STREQ((*record)["source"].GetString(), "Util");
        EXPECT_STREQ((*record)["datapoints"][0]["name"].GetString(), "MetricParseJsonFailed");
        ++counted;
    }
    EXPECT_EQ(counted, 6);

    rapidjson::Document document;
    ASSERT_TRUE(JSONUtil::parseIntoDoc(document, " {\"b\": [1, 2.5, \"x\"], \"a\": null} "));
    EXPECT_EQ(JSONUtil::getStringForJSON(document), R"({"b":[1,2.5,"x"],"a":null})");
    EXPECT_EQ(JSONUtil::getStringForJSON(nullptr), "");
    EXPECT_EQ(JSONUtil::getStringForJSON(document["a"]), "");
    // The largest double still reads, and writes out again.
    ASSERT_TRUE(JSONUtil::parseIntoDoc(document, "[1.7976931348623157e308]"));
    EXPECT_EQ(JSONUtil::getStringForJSON(document), "[1.7976931348623157e308]");
}

// Whether python3's uuid module reads each text as the given UUID kind.
std::string pythonReads(const std::string& program, const std::string& input) {
    const auto result = port::testing::runProgram("/usr/bin/python3", {"-c", program}, input, true);
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output;
}

TEST(UuidTest, RandomUuidsAreVersionFourOfTheStandardVariant) {
    std::set<std::string> seen;
    std::string all;
    for (int i = 0; i < 50; ++i) {
        const std::string uuid = UUIDGenerator::generateUUID();
        EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << uuid;
        seen.insert(uuid);
        all += uuid + "\n";
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(pythonReads("import sys,uuid\n"
                          "for line in sys.stdin.read().split():\n"
                          "    u = uuid.UUID(line)\n"
                          "    assert str(u) == line and u.version == 4 and u.variant == uuid.RFC_4122, line\n"
                          "print('ok')",
                          all),
              "ok\n");
}

TEST(UuidTest, NameBasedUuidsMatchPythonsMd5Uuids) {
    std::string names;
    std::string ours;
    for (const char* name : {"", "dreml", "G090XG1234567ABC", "Dreml_Tv_service \xc3\xa9"}) {
        const std::string uuid = Uuid::nameUUIDFromString(name);
        EXPECT_EQ(uuid, Uuid::nameUUIDFromString(name));
        names += std::string(name) + "\n";
        ours += uuid + "\n";
    }
    EXPECT_EQ(pythonReads("import sys,uuid\n"
                          "for name in sys.stdin.buffer.read().split(b'\\n')[:-1]:\n"
                          "    print(uuid.uuid3(uuid.NAMESPACE_DNS, name.decode()))",
                          names),
              ours);
}

TEST(UuidTest, HexDigitsWithReplacedBits) {
    UuidEngine engine(1);
    LogCapture capture;
    EXPECT_EQ(UUIDGenerator::generateHexWithReplacement(engine, 1, 0, 5), "");
    EXPECT_EQ(UUIDGenerator::generateHexWithReplacement(engine, 4, 0, 9), "");
    EXPECT_EQ(capture.texts(),
              (std::vector<std::string>{
                  "generateHexWithReplacement:generateHexWithReplacementFailed: reason = "
                  "replacingMoreBitsThanGenerated, numDigitsInBits = 4, numReplacementBits = 5",
                  "generateHexWithReplacement:generateHexWithReplacementFailed: reason = "
                  "replacingMoreBitsThanProvided, numReplacementBitsLimit = 8, numReplacementBits = 9"}));
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(UUIDGenerator::generateHexWithReplacement(engine, 3, 0x40, 4)[0], '4');
        const char variant = UUIDGenerator::generateHexWithReplacement(engine, 4, 0x80, 2)[0];
        EXPECT_NE(std::string("89ab").find(variant), std::string::npos);
        EXPECT_EQ(UUIDGenerator::generateHex(engine, 5).size(), 5u);
    }
}

TEST(UuidTest, AnInstanceOfItsOwnLogsUnderItsTagWithoutTheOperationName) {
    UuidGeneratorInstance own("OwnUUIDGenerator", false);
    UuidEngine engine(1);
    LogCapture capture;
    EXPECT_EQ(own.generateHexWithReplacement(engine, 1, 0, 5), "");
    EXPECT_EQ(own.generateHexWithReplacement(engine, 4, 0, 9), "");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].tag, "OwnUUIDGenerator");
    EXPECT_EQ(lines[0].text,
              "generateHexWithReplacementFailed: reason = replacingMoreBitsThanGenerated, numDigitsInBits = 4, "
              "numReplacementBits = 5");
    EXPECT_EQ(lines[1].text,
              "generateHexWithReplacementFailed: reason = replacingMoreBitsThanProvided, numReplacementBitsLimit = 8, "
              "numReplacementBits = 9");
    // Its UUIDs are of the same form, from a state of its own.
    const std::string uuid = own.generateUUID();
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << uuid;
    EXPECT_NE(uuid, UUIDGenerator::generateUUID());
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
