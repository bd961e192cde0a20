/*
 * Checks the byte layout, capacity limit, read cursor, copying and locking of VipcPayload by
 * writing parameters, comparing raw bytes and reading them back. An integer is a 0x00 tag plus
 * four little-endian bytes; a string (0x01) or byte array (0x02) is its tag, its length stored as
 * a whole integer parameter, then the content, so it costs 6 bytes plus the content. Reads advance
 * one cursor through the bytes and must follow the order in which parameters lie there. Most tests
 * build a payload locally, while the tests of received data pass raw bytes through fromBytes, as
 * if a peer had sent them.
 */
#include "vantorutil/VipcPayload.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using corvane::util::VipcPayload;
using corvane::util::VipcPayloadParamType;
using Bytes = std::vector<unsigned char>;

namespace {

// Copies the whole buffer from its start, wherever the read cursor stands, so payloads that have
// been partly read can still be compared.
Bytes bytesOf(const VipcPayload& p) { return Bytes(p.data(), p.data() + p.size()); }

// Builds a payload as a receiver would, from raw bytes and the origin name "peer". An empty vector
// is passed as a null pointer with size 0, because data() of an empty vector need not be null.
VipcPayload fromBytes(Bytes bytes) {
    return VipcPayload(bytes.empty() ? nullptr : bytes.data(), static_cast<unsigned>(bytes.size()), "peer");
}

// A payload of exactly `n` bytes made of one byte-array parameter (n >= 6).
VipcPayload filledTo(uint32_t n) {
    VipcPayload p("");
    // The 6 bytes taken off are the tag and the 5-byte length integer. With n below 6 the unsigned
    // subtraction would wrap to a huge size. EXPECT is used since ASSERT returns without a value,
    // which a function returning a payload can't do.
    EXPECT_TRUE(p.addCharVectorParam(std::vector<char>(n - 6, 'x')));
    EXPECT_EQ(p.size(), n);
    return p;
}

}  // namespace

TEST(VipcPayload, EncodesEachParameterExactlyLittleEndian) {
    VipcPayload p("");
    ASSERT_TRUE(p.addStringParam("abc", false));
    ASSERT_TRUE(p.addIntParam(5));
    // 14 bytes: 9 for the string (tag 01, length integer 00 03 00 00 00, three characters) and 5
    // for the integer 5.
    EXPECT_EQ(bytesOf(p), (Bytes{0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c', 0x00, 0x05, 0x00, 0x00, 0x00}));

    VipcPayload q("");
    ASSERT_TRUE(q.addIntParam(-2));
    ASSERT_TRUE(q.addIntParam(0x12345678));
    // The zero byte in the content shows that byte arrays go by their length and don't end at a
    // zero.
    ASSERT_TRUE(q.addCharVectorParam(std::vector<unsigned char>{0xff, 0x00}));
    ASSERT_TRUE(q.addCharVectorParam(std::vector<char>{}));
    ASSERT_TRUE(q.addStringParam("", false));
    EXPECT_EQ(bytesOf(q), (Bytes{0x00, 0xfe, 0xff, 0xff, 0xff,                    // -2
                                 0x00, 0x78, 0x56, 0x34, 0x12,                    // 0x12345678
                                 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0xff, 0x00,  // bytes ff 00
                                 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,              // empty bytes
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));           // empty string
}

TEST(VipcPayload, ReadsBackInOrderWithTypes) {
    VipcPayload p("");
    ASSERT_TRUE(p.addStringParam("req", false));
    // The smallest integer has only its top bit set, so it would show a sign lost on the way
    // through the four bytes.
    ASSERT_TRUE(p.addIntParam(INT32_MIN));
    ASSERT_TRUE(p.addCharVectorParam(std::vector<unsigned char>{1, 2, 3}));
    ASSERT_TRUE(p.addCharVectorParam(std::vector<char>{'z'}));
    ASSERT_TRUE(p.addStringParam("", false));

    VipcPayload r = fromBytes(bytesOf(p));
    EXPECT_EQ(r.getOriginName(), "peer");
    std::string s = "old";
    int i = 0;
    std::vector<unsigned char> u;
    std::vector<char> c;
    // Peeking doesn't consume the tag: the read that follows still needs to find it.
    EXPECT_EQ(r.peekNextParamType(), corvane::util::VIPC_PAYLOAD_PARAM_STRING);
    ASSERT_TRUE(r.getStringParam(s));
    EXPECT_EQ(s, "req");
    EXPECT_EQ(r.peekNextParamType(), corvane::util::VIPC_PAYLOAD_PARAM_INT);
    ASSERT_TRUE(r.getIntParam(i));
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(r.peekNextParamType(), corvane::util::VIPC_PAYLOAD_PARAM_CHAR_VECTOR);
    ASSERT_TRUE(r.getCharVectorParam(u));
    EXPECT_EQ(u, (std::vector<unsigned char>{1, 2, 3}));
    // Signed and unsigned byte arrays share the tag 0x02, so the reader chooses the element type
    // by the vector it passes.
    ASSERT_TRUE(r.getCharVectorParam(c));
    EXPECT_EQ(c, std::vector<char>{'z'});
    // s still holds "req" here, so an empty string parameter has to overwrite it for the next
    // check to pass.
    ASSERT_TRUE(r.getStringParam(s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(r.peekNextParamType(), corvane::util::VIPC_PAYLOAD_PARAM_NONE);
}

TEST(VipcPayload, PrependPutsWholeStringParameterFirst) {
    VipcPayload p("");
    ASSERT_TRUE(p.addStringParam("req", false));
    ASSERT_TRUE(p.addIntParam(7));
    // The flag true puts the parameter at the front instead of the end. It was added last but is
    // read first, and the two earlier ones follow intact.
    ASSERT_TRUE(p.addStringParam("origin", true));
    // "origin" takes 6 + 6 bytes, "req" 6 + 3 and the integer 5, 26 in total.
    EXPECT_EQ(p.size(), 12u + 9u + 5u);
    std::string s;
    int i = 0;
    ASSERT_TRUE(p.getStringParam(s));
    EXPECT_EQ(s, "origin");
    ASSERT_TRUE(p.getStringParam(s));
    EXPECT_EQ(s, "req");
    ASSERT_TRUE(p.getIntParam(i));
    EXPECT_EQ(i, 7);
}

TEST(VipcPayload, EmptyPayloadReportsEndAndRefusesReads) {
    port::testing::LogCapture log;
    VipcPayload p("");
    EXPECT_EQ(p.peekNextParamType(), corvane::util::VIPC_PAYLOAD_PARAM_NONE);
    int i = 42;
    EXPECT_FALSE(p.getIntParam(i));
    EXPECT_EQ(i, 42);
    // At the end of the data the type is reported as 255, so reading past the end fails as a wrong
    // type and not as a short buffer.
    EXPECT_TRUE(log.contains("VipcPayload::getIntParamLocked - Wrong Param Type. Param Type: 255", 4));
    // A null pointer wins over the stated length of 10: the payload is simply empty.
    VipcPayload fromNull(nullptr, 10, "");
    EXPECT_EQ(fromNull.size(), 0u);
}

TEST(VipcPayload, CapacityLimitIsExact) {
    port::testing::LogCapture log;
    // Leaves exactly 5 bytes of the 16384: room for one integer, but not for a one-character
    // string or byte array, which needs 7.
    VipcPayload nearlyFull = filledTo(16379);
    EXPECT_FALSE(nearlyFull.addStringParam("a", false));
    EXPECT_FALSE(nearlyFull.addStringParam("a", true));
    EXPECT_FALSE(nearlyFull.addCharVectorParam(std::vector<char>{'a'}));
    // Refused parameters leave nothing behind, not even a tag, whether they were to go at the
    // front or at the end.
    EXPECT_EQ(nearlyFull.size(), 16379u);
    EXPECT_TRUE(log.contains("Not able to Allocate memory for param.  Current Size: 16379. Requested Size: 7"));
    EXPECT_TRUE(log.contains("Not able to Allocate memory for String Param"));
    EXPECT_TRUE(nearlyFull.addIntParam(1));
    EXPECT_EQ(nearlyFull.size(), 16384u);
    EXPECT_FALSE(nearlyFull.addIntParam(1));
    // Even empty content needs 6 bytes for tag and length, so a full payload refuses it.
    EXPECT_FALSE(nearlyFull.addStringParam("", false));
    EXPECT_FALSE(nearlyFull.addCharVectorParam(std::vector<unsigned char>{}));
    EXPECT_EQ(nearlyFull.size(), 16384u);

    // A single parameter larger than the whole buffer is refused outright.
    VipcPayload empty("");
    EXPECT_FALSE(empty.addStringParam(std::string(70000, 'q'), false));
    // 16379 + 6 is 16385, one byte over the limit; the next line's 16378 + 6 fits exactly.
    EXPECT_FALSE(empty.addCharVectorParam(std::vector<char>(16379, 'q')));
    EXPECT_TRUE(empty.addCharVectorParam(std::vector<char>(16378, 'q')));
}

TEST(VipcPayload, ReceivedPayloadBeyondLimitIsReadButNotExtended) {
    VipcPayload big = filledTo(16384);
    Bytes bytes = bytesOf(big);
    // Appends a hand-encoded integer 9 behind a full payload, giving 16389 bytes. The limit
    // applies to adding parameters, not to bytes taken in by the constructor.
    bytes.insert(bytes.end(), {0x00, 0x09, 0x00, 0x00, 0x00});
    VipcPayload received = fromBytes(bytes);
    std::vector<char> c;
    int i = 0;
    ASSERT_TRUE(received.getCharVectorParam(c));
    EXPECT_EQ(c.size(), 16378u);
    ASSERT_TRUE(received.getIntParam(i));
    EXPECT_EQ(i, 9);
    EXPECT_FALSE(received.addIntParam(1));
}

// Malformed received payloads: each read fails, leaves its output alone
// (strings) or empty (byte arrays), and consumes what the steps before the
// failure consumed.
struct MalformedCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    Bytes bytes;
    char read;  // 'i' integer, 's' string, 'v' byte array
    uint32_t positionAfter;
    // An int and not the enum, because peeking returns whatever byte lies at the cursor, even one
    // that is no known tag, such as 'a' or 7. 255 means nothing is left.
    int nextType;  // peekNextParamType after the failed read
    const char* message;
};

class VipcPayloadMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(VipcPayloadMalformed, FailsCleanly) {
    const MalformedCase& c = GetParam();
    port::testing::LogCapture log;
    VipcPayload p = fromBytes(c.bytes);
    bool ok = true;
    if (c.read == 'i') {
        int value = 77;
        ok = p.getIntParam(value);
        // A failed integer read leaves its output alone too.
        EXPECT_EQ(value, 77);
    } else if (c.read == 's') {
        std::string value = "unchanged";
        ok = p.getStringParam(value);
        EXPECT_EQ(value, "unchanged");
    } else {
        // Starts with content so that the emptiness check proves the read cleared it, even when it
        // failed on the very first tag.
        std::vector<unsigned char> value{9, 9};
        ok = p.getCharVectorParam(value);
        EXPECT_TRUE(value.empty());
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(p.readPosition(), c.positionAfter);
    EXPECT_EQ(static_cast<int>(p.peekNextParamType()), c.nextType);
    EXPECT_TRUE(log.contains(c.message, 4)) << c.message;
}

// A wrong tag consumes nothing, so the position stays 0. A right one is consumed before the rest
// is checked: StringLengthCut passes the string tag and the length's integer tag, stops at 2 with
// one byte left, and peeks that byte, 3. StringLengthTooLong also reads its length of 5, reaching
// 6, then finds only 'a' and 'b', so the next "type" is 'a'.
INSTANTIATE_TEST_SUITE_P(
    Table, VipcPayloadMalformed,
    ::testing::Values(
        MalformedCase{"IntCutShort", {0x00, 0x01, 0x02}, 'i', 1, 1, "Error Getting Int Param.  Current Buffer Size 2"},
        MalformedCase{"IntTypeOnly", {0x00}, 'i', 1, 255, "Error Getting Int Param.  Current Buffer Size 0"},
        MalformedCase{
            "IntOnString", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 'i', 0, 1, "Wrong Param Type. Param Type: 1"},
        MalformedCase{"StringOnInt", {0x00, 0x01, 0x00, 0x00, 0x00}, 's', 0, 0, "Wrong Param Type. Param Type: 0"},
        MalformedCase{"StringUnknownType", {0x07}, 's', 0, 7, "Wrong Param Type. Param Type: 7"},
        MalformedCase{"StringLengthTooLong",
                      {0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 'a', 'b'},
                      's',
                      6,
                      'a',
                      "Error Getting String Parameter. Current Buffer Size: 2"},
        MalformedCase{"StringLengthNegative",
                      {0x01, 0x00, 0xff, 0xff, 0xff, 0xff, 'a'},
                      's',
                      6,
                      'a',
                      "Error Getting String Parameter. Current Buffer Size: 1"},
        MalformedCase{"StringLengthMissing", {0x01}, 's', 1, 255, "Error Getting length for String Parameter"},
        MalformedCase{"StringLengthNotInt", {0x01, 0x01, 0x00}, 's', 1, 1, "Error Getting length for String Parameter"},
        MalformedCase{
            "StringLengthCut", {0x01, 0x00, 0x03}, 's', 2, 3, "Error Getting Int Param.  Current Buffer Size 1"},
        MalformedCase{
            "VectorOnString", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 'v', 0, 1, "Wrong Param Type. Param Type: 1"},
        MalformedCase{"VectorLengthTooLong",
                      {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07},
                      'v',
                      6,
                      7,
                      "Error Getting String Parameter. Current Buffer Size: 1"},
        MalformedCase{"VectorAtEnd", {}, 'v', 0, 255, "Wrong Param Type. Param Type: 255"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(VipcPayload, SerializeAndParseRoundTripIgnoreReadPosition) {
    VipcPayload p("origin");
    ASSERT_TRUE(p.addIntParam(1));
    ASSERT_TRUE(p.addStringParam("two", false));
    int i = 0;
    ASSERT_TRUE(p.getIntParam(i));
    std::string wire = p.serializeToString();
    // The integer already read is still included: 5 bytes for it and 9 for "two".
    EXPECT_EQ(wire.size(), 5u + 9u);

    VipcPayload q("somebody");
    // Parsing replaces the payload's whole state: the origin name isn't part of the bytes, so
    // "somebody" is cleared, and the cursor returns to the start.
    q.parseFromString(wire);
    EXPECT_EQ(q.getOriginName(), "");
    EXPECT_EQ(q.readPosition(), 0u);
    EXPECT_EQ(bytesOf(q), bytesOf(p));
    ASSERT_TRUE(q.getIntParam(i));
    EXPECT_EQ(i, 1);
}

TEST(VipcPayload, CopyKeepsBytesAndPositionButNotOrigin) {
    VipcPayload p("origin");
    ASSERT_TRUE(p.addIntParam(1));
    ASSERT_TRUE(p.addIntParam(2));
    int i = 0;
    ASSERT_TRUE(p.getIntParam(i));
    VipcPayload copy(p);
    EXPECT_EQ(copy.getOriginName(), "");
    // The copy goes on where the original's cursor stood, after the first integer, and so reads 2.
    ASSERT_TRUE(copy.getIntParam(i));
    EXPECT_EQ(i, 2);
    VipcPayload assigned("other");
    assigned = p;
    EXPECT_EQ(assigned.getOriginName(), "");
    EXPECT_EQ(assigned.readPosition(), 5u);
}

TEST(VipcPayload, ConcurrentWritersNeverInterleaveParameters) {
    VipcPayload p("");
    auto writer = [&p](int base) {
        // Both bases give four-digit texts, 10 bytes each when encoded. The 400 of them take 4000
        // bytes, well under the limit, so none is refused for lack of room.
        for (int k = 0; k < 200; ++k) p.addStringParam(std::to_string(base + k), false);
    };
    std::thread a(writer, 1000), b(writer, 5000);
    a.join();
    b.join();
    std::string s;
    int count = 0;
    // Reading starts after both joins. The order between the threads is open, so only length and
    // count are checked; mixed-up bytes would break a tag or length and end the loop early or give
    // a wrong size.
    while (p.getStringParam(s)) {
        EXPECT_EQ(s.size(), 4u);
        ++count;
    }
    EXPECT_EQ(count, 400);
}

#include "vantorutil/VipcWrapper.h"

// Texts appended as string parameters, the first kept for the log.
TEST(VipcPayload, AddStringParamsAppendsEachTextAndKeepsTheFirst) {
    corvane::util::VipcPayload payload("");
    std::string logged;
    ASSERT_TRUE(corvane::util::VipcWrapper::addStringParams(payload, logged, "withoutUpdate", "", "third"));
    EXPECT_EQ(logged, "withoutUpdate");
    std::string text;
    for (const char* expected : {"withoutUpdate", "", "third"}) {
        ASSERT_TRUE(payload.getStringParam(text));
        EXPECT_EQ(text, expected);
    }
    EXPECT_FALSE(payload.getStringParam(text));
    const char* missing = nullptr;
    // A null text makes the call return false, unlike the empty text above, which is a valid
    // parameter.
    EXPECT_FALSE(corvane::util::VipcWrapper::addStringParams(payload, logged, "one", missing));
    corvane::util::VipcPayload full("");
    // 20000 characters exceed the capacity even of an empty payload, and the refusal is passed on
    // to the caller.
    EXPECT_FALSE(corvane::util::VipcWrapper::addStringParams(full, logged, std::string(20000, 'x').c_str()));
}
