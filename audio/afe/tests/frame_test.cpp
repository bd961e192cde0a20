// Frames, views, sub-band frames and the frame copies.
#include "voxdsp/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "port/testing/child.h"
#include "ujo_log.h"

using namespace voxdsp;

namespace {

// The test program run with this argument and "floats" or "bins" asks for
// a frame of an impossible size.
constexpr char kFrameChildFlag[] = "--frame-size-child";

// Checks frame storage, non-owning views, the copy functions, channel averaging and the handling
// of sizes that cannot be allocated. Many tests start from a frame whose element j of channel c
// holds 100 * c + j, so a value read back tells where it came from: 104 is channel 1, element 4.
// The program also serves as its own child process: the last test runs it again with a flag, and
// main then builds an oversized frame instead of running the tests.
Frame<float> numbered(int32_t channels, int32_t capacity) {
    Frame<float> frame(channels, capacity);
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < capacity; ++j) frame.at(c, j) = static_cast<float>(100 * c + j);
    return frame;
}

TEST(Frame, CreationAndAddressing) {
    Frame<float> frame(3, 5);
    EXPECT_EQ(frame.total, 15);
    EXPECT_EQ(frame.length, 5);
    EXPECT_TRUE(frame.ownsData);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.data) % 16, 0u);
    frame.at(2, 4) = 1.0f;
    EXPECT_EQ(frame.data[2 * 5 + 4], 1.0f);
    Frame<float> interleaved(3, 5, 1);
    interleaved.at(2, 4) = 1.0f;
    EXPECT_EQ(interleaved.data[2 + 4 * 3], 1.0f);
}

TEST(Frame, SubBandFrameIsElementMajorWithFourBinsPerValue) {
    SBFrame frame(2, 256);
    // Capacity counts groups of four bins, 256 / 4 = 64, and total covers both channels, 2 * 64 =
    // 128.
    EXPECT_EQ(frame.capacity, 64);
    EXPECT_EQ(frame.total, 128);
    EXPECT_EQ(frame.interleaved, 1);
    EXPECT_EQ(&frame.at(1, 0), &frame.at(0, 0) + 1) << "channel 1's first group follows channel 0's";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(frame.data) % 16, 0u);
}

TEST(Frame, ViewsNeverFreeTheirStorage) {
    Frame<float> owner = numbered(2, 8);
    {
        // The view starts at element 4, so its element 1 is the owner's element 5. The inner scope
        // destroys the view before the owner is read again.
        Frame<float> view = Frame<float>::view(owner, 4, 4);
        EXPECT_FALSE(view.ownsData);
        EXPECT_EQ(view.at(1, 0), 104.0f);
        view.at(0, 1) = -1.0f;
    }
    EXPECT_EQ(owner.at(0, 5), -1.0f) << "the owner's storage is still there";
}

TEST(Frame, CopyBlockAndChannel) {
    Frame<float> source = numbered(2, 8);
    Frame<float> destination(2, 8);
    // Source elements 2 to 4 land on 4 to 6 in both channels; element 7 keeps the zero it had from
    // creation.
    destination.copyBlock(source, 2, 4, 3);
    EXPECT_EQ(destination.at(1, 4), 102.0f);
    EXPECT_EQ(destination.at(1, 6), 104.0f);
    EXPECT_EQ(destination.at(1, 7), 0.0f);
    Frame<float> interleaved(2, 8, 1);
    // A block copy between frames of different layouts leaves the destination as it was, whereas
    // copyChannel below does carry data across layouts.
    interleaved.copyBlock(source, 0, 0, 8);
    for (int32_t i = 0; i < interleaved.total; ++i) EXPECT_EQ(interleaved.data[i], 0.0f);
    interleaved.copyChannel(source, 1, 0);
    EXPECT_EQ(interleaved.at(0, 7), 107.0f);
    Frame<float> plain(2, 8);
    plain.copyChannel(source, 0, 1);
    EXPECT_EQ(plain.at(1, 3), 3.0f);
    SBFrame sbSource(2, 8), sbDestination(2, 8);
    sbSource.at(0, 1).im[3] = 5.0f;
    sbDestination.copyChannel(sbSource, 0, 1);
    EXPECT_EQ(sbDestination.at(1, 1).im[3], 5.0f);
}

TEST(Frame, AverageChannelsUpToTheValidLength) {
    Frame<float> frame = numbered(2, 4);
    // Valid length 3 within capacity 4: elements 0 to 2 become the mean in both channels, (0 +
    // 100) / 2 = 50 for the first, and element 3 stays.
    frame.length = 3;
    averageChannels(frame);
    EXPECT_EQ(frame.at(0, 0), 50.0f);
    EXPECT_EQ(frame.at(1, 2), 52.0f);
    EXPECT_EQ(frame.at(0, 3), 3.0f) << "elements at and after length are untouched";
    EXPECT_EQ(frame.at(1, 3), 103.0f);
    Frame<float> mono = numbered(1, 4);
    averageChannels(mono);
    EXPECT_EQ(mono.at(0, 3), 3.0f);
}

TEST(Frame, ImpossibleSizesEndTheProcess) {
    // Each size in a fresh process of this program, its log on the
    // standard error collected here.
    const port::testing::ProgramResult floats =
        port::testing::runProgram("/proc/self/exe", {kFrameChildFlag, "floats"}, "", true);
    // A failed allocation ends the whole process with code 1, which is why it cannot be provoked
    // inside the test program itself.
    EXPECT_EQ(floats.code, 1);
    EXPECT_NE(floats.output.find("Fatal : couldn't allocate 4294967296 bytes"), std::string::npos) << floats.output;
    const port::testing::ProgramResult bins =
        port::testing::runProgram("/proc/self/exe", {kFrameChildFlag, "bins"}, "", true);
    EXPECT_EQ(bins.code, 1);
    EXPECT_NE(bins.output.find("Fatal : couldn't allocate"), std::string::npos) << bins.output;
}

}  // namespace

static int frameSizeChild(const std::string &kind) {
    ujoLog_setLevel(0);
    // 2^15 * 2^15 floats of 4 bytes make 2^32 = 4294967296 bytes, the figure the parent looks for
    // in the message.
    if (kind == "floats") Frame<float> frame(1 << 15, 1 << 15);
    // 4 << 27 is 2^29 bins, which still fits in int32_t; at four bins per value that is 2^27
    // values.
    if (kind == "bins") SBFrame frame(1, 4 << 27);
    // Reached when construction did not end the process; 3 differs from the expected 1, so the
    // parent's check fails.
    return 3;
}

int main(int argc, char **argv) {
    // Comes before the test framework starts, so the child never runs the tests and cannot spawn
    // further children.
    if (argc == 3 && std::string(argv[1]) == kFrameChildFlag) return frameSizeChild(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
