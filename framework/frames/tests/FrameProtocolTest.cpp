#include <gtest/gtest.h>

#include <limits>

#include "vantorframes/FrameProtocol.h"

using namespace vantor::vipc::frameprotocol;

namespace {

FrameMessage fullFrame() {
    FrameMessage frame;
    frame.sequenceId = std::numeric_limits<uint64_t>::max();
    frame.messageId = 0x0102030405060708ULL;
    frame.service = 17;
    frame.method = std::numeric_limits<uint32_t>::max();
    frame.objectId = 1ULL << 40;
    frame.objectTypeId = 3;
    frame.replyToId = 42;
    frame.payload = {0x00, 0xff, 0x10, 0x00, 0x7f};
    frame.flags = 0x80000001u;
    return frame;
}

}  // namespace

TEST(FrameMessageTest, RoundTripsEveryField) {
    std::vector<FrameMessage> frames;
    frames.push_back(fullFrame());
    frames.push_back(FrameMessage{});  // every field at its empty value
    FrameMessage large = fullFrame();
    large.payload.assign(70000, 0xa5);
    frames.push_back(large);

    for (const auto& frame : frames) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encodeFrameMessage(frame, &bytes));
        FrameMessage decoded;
        decoded.flags = 99;  // overwritten, not merged
        ASSERT_TRUE(decodeFrameMessage(bytes, &decoded));
        EXPECT_EQ(decoded, frame);
    }
}

TEST(FrameMessageTest, EachFieldTravelsOnItsOwn) {
    // A mix-up of two fields of the same type would survive a round trip of
    // a frame where they are equal; set one field at a time.
    for (int which = 0; which < 9; ++which) {
        FrameMessage frame;
        switch (which) {
            case 0: frame.sequenceId = 5; break;
            case 1: frame.messageId = 5; break;
            case 2: frame.service = 5; break;
            case 3: frame.method = 5; break;
            case 4: frame.objectId = 5; break;
            case 5: frame.objectTypeId = 5; break;
            case 6: frame.replyToId = 5; break;
            case 7: frame.payload = {5}; break;
            case 8: frame.flags = 5; break;
        }
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encodeFrameMessage(frame, &bytes));
        FrameMessage decoded;
        ASSERT_TRUE(decodeFrameMessage(bytes, &decoded));
        EXPECT_EQ(decoded, frame) << "field " << which;
    }
}

TEST(FrameMessageTest, MalformedInputIsRefusedAndLeavesTheOutputAlone) {
    const std::vector<std::vector<uint8_t>> malformed = {
        {0x08, 0x80},                    // varint cut short
        {0x42, 0x05, 'a', 'b'},          // payload longer than the input
        {0x00, 0x01},                    // field number 0
        {0x0f, 0x00},                    // wire type 7 does not exist
        {0x42},                          // tag without length
        {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},  // varint over 10 bytes
    };
    for (const auto& bytes : malformed) {
        FrameMessage out = fullFrame();
        EXPECT_FALSE(decodeFrameMessage(bytes, &out)) << "input of " << bytes.size() << " bytes";
        EXPECT_EQ(out, fullFrame());
    }

    // A frame cut short is refused, or (cut between two fields) never reads
    // back as the whole frame.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(encodeFrameMessage(fullFrame(), &bytes));
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        FrameMessage out;
        if (decodeFrameMessage(bytes.data(), cut, &out)) {
            EXPECT_NE(out, fullFrame()) << "cut at " << cut;
        }
    }
    {
        // Cut inside the payload's bytes.
        FrameMessage out;
        EXPECT_FALSE(decodeFrameMessage(bytes.data(), bytes.size() - 7, &out));
    }

    FrameMessage out;
    EXPECT_FALSE(decodeFrameMessage(nullptr, 4, &out));
    EXPECT_FALSE(decodeFrameMessage(bytes.data(), bytes.size(), nullptr));
    EXPECT_FALSE(encodeFrameMessage(fullFrame(), nullptr));
}
