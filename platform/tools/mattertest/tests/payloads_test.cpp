/*
 * Checks how the words of a send command become the bytes of a command's payload. The fixture's
 * read() puts nine fixed words before the fields and calls readPayload from word 9 on; the tests
 * then compare the bytes and the values echoed to session().out. They cover records with texts,
 * payloads that need no words, secrets that must stay out of the echo, the default network id and
 * refused numbers.
 */
#include "payloads.h"
#include "session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mattertest {
namespace {

using Bytes = std::vector<uint8_t>;

class Payloads : public ::testing::Test {
protected:
    void SetUp() override {
        out = open_memstream(&buffer, &size);
        session().out = out;
    }
    void TearDown() override {
        std::fclose(out);
        std::free(buffer);
    }
    std::string printed() {
        std::fflush(out);
        return std::string(buffer, size);
    }
    // The payload of `cluster`/`command` from the command line's words 9 on.
    bool read(uint16_t cluster, uint16_t command, const std::vector<std::string> &fields, Bytes &payload) {
        // Exactly nine words, indexes 0 to 8, so the first field lands at index 9, where
        // readPayload is told to begin.
        words = {"mattertest", "send", "0", "0", "0", "1", "1", "6", "0"};
        words.insert(words.end(), fields.begin(), fields.end());
        argv.clear();
        // argv points into the strings of words, which must not change after this; the old
        // pointers were dropped above for the same reason. &w[0] gives the writable char pointer
        // that argv holds.
        for (std::string &w : words) argv.push_back(&w[0]);
        Input in(static_cast<int>(argv.size()), argv.data());
        return readPayload(in, 9, cluster, command, payload);
    }

    std::FILE *out = nullptr;
    char *buffer = nullptr;
    size_t size = 0;
    std::vector<std::string> words;
    std::vector<char *> argv;
};

// Appends the text and its closing zero byte. With an offset equal to the record's size, the text
// starts directly after the record.
Bytes withText(Bytes record, const std::string &text) {
    record.insert(record.end(), text.begin(), text.end());
    record.push_back(0);
    return record;
}

// Each record is laid out as on the device (each field at a multiple of its
// size, text slots of 4 bytes holding the text's offset, padded to the widest
// field); the texts follow it.
TEST_F(Payloads, TextFieldsPointPastTheRecord) {
    // In the first row 112233 is 0x1B669, stored as 69 B6 01, and the vendor word is read as hex.
    // The text slot at byte 12 holds 24, the record's size, because the 8-byte node id pads the
    // record from 17 bytes to 24. The last row differs: a PIN is sent as its bare characters,
    // without an offset or a closing zero.
    struct Case {
        uint16_t cluster, command;
        std::vector<std::string> fields;
        Bytes expected;
        std::vector<std::string> echoes;
    } cases[] = {
        {0x2A, 0, {"112233", "fff1", "1", "meta", "2"},
         withText({0x69, 0xB6, 0x01, 0, 0, 0, 0, 0, 0xF1, 0xFF, 1, 0, 24, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, "meta"),
         {"provider_node_id=112233\r\n", "vendor_id=0xfff1\r\n", "announcement_reason=1\r\n", "metadata=meta\r\n",
          "provider_endpoint_id=2\r\n"}},
        {0x31, 4, {"home"}, withText({16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "home"),
         {"network_id=home\r\n", "breadcrumb=0\r\n"}},
        {0x31, 8, {"home", "3"}, withText({16, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "home"),
         {"network_id=home\r\n", "network_index=3\r\n", "breadcrumb=0\r\n"}},
        {0x3C, 0, {"300", "1000", "salty", "20202021", "3840"},
         withText({0x2C, 0x01, 0, 0, 0xE8, 0x03, 0, 0, 20, 0, 0, 0, 0x25, 0x42, 0x34, 0x01, 0x00, 0x0F, 0, 0}, "salty"),
         {"commissioningTimeout=300\r\n", "iterations=1000\r\n", "salt=salty\r\n", "discriminator=3840\r\n"}},
        {0x101, 26, {"0", "5", "alice", "77", "1", "0", "2"},
         withText({0, 0, 5, 0, 20, 0, 0, 0, 5, 0, 0, 0, 77, 0, 0, 0, 1, 0, 2, 0}, "alice"),
         {"operation type=0\r\n", "user index=5\r\n", "user name=alice\r\n", "user name length=5\r\n",
          "user unique id=77\r\n", "user status=1\r\n", "user type=0\r\n", "credential rule=2\r\n"}},
        {0x101, 34, {"0", "1", "2", "123456", "5", "1", "0"},
         withText({0, 1, 2, 0, 16, 0, 0, 0, 6, 0, 0, 0, 5, 0, 1, 0}, "123456"),
         {"operation type=0\r\n", "credential type=1\r\n", "credential index=2\r\n", "user index=5\r\n"}},
        {0x101, 1, {"4321"}, {'4', '3', '2', '1'}, {"pincode length=4\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cluster << "/" << c.command);
        // Gives each row an empty stream, so that an echo from an earlier row cannot match. The
        // framework's own TearDown closes the last one.
        TearDown();
        SetUp();
        Bytes payload;
        ASSERT_TRUE(read(c.cluster, c.command, c.fields, payload));
        EXPECT_EQ(payload, c.expected);
        std::string text = printed();
        for (const std::string &echo : c.echoes) {
            const size_t at = text.find(echo);
            // Must stop the test here, since the position is used to cut the text below.
            ASSERT_NE(at, std::string::npos) << echo << " in " << text;
            text = text.substr(at + echo.size());  // the echoes come in order
        }
    }
}

// The operational credentials' label and fabric removal carry fixed values:
// no word is read and nothing is asked.
TEST_F(Payloads, FixedPayloadsAskForNothing) {
    const struct Case {
        uint16_t command;
        Bytes expected;
    } cases[] = {{9, Bytes{'N', 'E', 'W', '_', 'L', 'A', 'B', 'E', 'L'}}, {10, Bytes{1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        Bytes payload;
        // No fields are passed, so the payload can come only from the command's fixed value.
        ASSERT_TRUE(read(0x3E, c.command, {}, payload));
        EXPECT_EQ(payload, c.expected);
    }
    EXPECT_EQ(printed(), "");
}

// The setup code, the lock credential and the PIN are read in turn, and the output of all three
// commands is searched together. The payloads must still be accepted.
TEST_F(Payloads, SecretsAreNotEchoed) {
    Bytes payload;
    ASSERT_TRUE(read(0x3C, 0, {"300", "1000", "salty", "20202021", "3840"}, payload));
    ASSERT_TRUE(read(0x101, 34, {"0", "1", "2", "987654", "5", "1", "0"}, payload));
    ASSERT_TRUE(read(0x101, 0, {"24680"}, payload));
    for (const char *secret : {"20202021", "987654", "24680"}) EXPECT_EQ(printed().find(secret), std::string::npos);
}

TEST_F(Payloads, FirstNetworkCommandWithoutItsIdUsesDummy) {
    Bytes payload;
    ASSERT_TRUE(read(0x31, 0, {}, payload));
    // The text slot holds 16, the record's size, and "dummy" follows there; the breadcrumb stays
    // 0.
    EXPECT_EQ(payload, withText({16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "dummy"));
    ASSERT_TRUE(read(0x31, 0, {"home", "extra"}, payload));
    EXPECT_NE(printed().find("network_id=dummy\r\n"), std::string::npos);
    // The other network commands need their id.
    EXPECT_FALSE(read(0x31, 4, {}, payload));
}

TEST_F(Payloads, BadNumbersAreRefused) {
    Bytes payload;
    EXPECT_FALSE(read(0x2A, 0, {"1", "fffff", "1", "m", "2"}, payload));  // vendor id above 16 bits
    // The "x" stands where the user's unique id belongs, and it is no number.
    EXPECT_FALSE(read(0x101, 26, {"0", "5", "alice", "x"}, payload));
}

}  // namespace
}  // namespace mattertest
