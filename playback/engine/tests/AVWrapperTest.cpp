/*
 * Runs AVWrapper's FFmpeg calls on small real inputs and checks both the results and the way the
 * owning pointers give resources back. Releases are observed through the log: a LogRecorder is
 * created before the pointers under test, their deleters write one reason per step, and releases()
 * turns those lines into an ordered list to compare. Contexts start as raw pointers from the
 * facade and are handed to an owning pointer once they are open. The other tests check error
 * texts, names, channel masks, a resampling run and packet defaults.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "lyrant/AVWrapper.h"
#include "lyrant/MediaDescriptor.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/Recorders.h"
#include "lyrant/testing/TestResources.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
namespace lt = lyrant::testing;
using lyrant::testing::LogRecorder;

namespace {

const char *const kTag = "Lyrant:AVWrapper:operator()";

// Keeps the order of logging, so a comparison with its result also checks the order of release.
// Each line must be at DEBUG_6 as well, or the calling test fails.
std::vector<std::string> releases(const LogRecorder &recorder) {
    std::vector<std::string> found;
    for (auto &line : recorder.find(kTag)) {
        EXPECT_EQ(LogLevel::DEBUG_6, line.level);
        found.push_back(line.message);
    }
    return found;
}

// FFmpeg expects a read callback to report the end as AVERROR_EOF rather than as 0, so any count
// that is not positive becomes that code.
int readMemory(void *opaque, uint8_t *buffer, int size) {
    const int read = static_cast<lt::MemoryResource *>(opaque)->readData(buffer, size);
    return read > 0 ? read : AVERROR_EOF;
}

// whence goes through unchanged, so seekTo also receives FFmpeg's AVSEEK_SIZE, which asks for the
// size instead of moving.
int64_t seekMemory(void *opaque, int64_t offset, int whence) {
    return static_cast<lt::MemoryResource *>(opaque)->seekTo(offset, whence);
}

class AVWrapperTest : public ::testing::Test {
protected:
    port::testing::TempRoot root{"lyrav"};
    AVWrapper facade;
};

TEST_F(AVWrapperTest, ACustomIOContextIsFreedBeforeTheInputIsClosed) {
    const std::string path = lt::makeFixture(root.path(), lt::Fixture::Wav, 0.5);
    ASSERT_FALSE(path.empty());
    // Declared outside the block because the IO context keeps its address as opaque; it has to
    // outlive the format context.
    lt::MemoryResource memory(lt::readFile(path));
    LogRecorder recorder;
    {
        AVFormatContext *context = facade.formatAllocContext();
        const int size = 4096;
        auto *buffer = static_cast<unsigned char *>(facade.malloc(size));
        // With pb set before the open, FFmpeg reads through these callbacks instead of opening a
        // file. The buffer comes from the facade's malloc because FFmpeg may free or replace it.
        // The 0 and the null write callback make the context read-only.
        context->pb = facade.avioAllocContext(buffer, size, 0, &memory, readMemory, nullptr, seekMemory);
        ASSERT_EQ(0, facade.formatOpenInput(&context, "", nullptr, nullptr));
        // Ownership starts only after a successful open, since FFmpeg frees the format context
        // itself when opening fails.
        AVFormatContextPtr owned(context);
        EXPECT_GE(facade.formatFindStreamInfo(owned, nullptr), 0);
        EXPECT_TRUE(releases(recorder).empty());
    }
    EXPECT_EQ((std::vector<std::string>{"reason=freeIOContext", "reason=closeInput"}), releases(recorder));

    recorder.clear();
    {
        AVFormatContext *context = facade.formatAllocContext();
        // No pb is set here, so FFmpeg opens and closes the file's IO itself and a single release
        // step is expected.
        ASSERT_EQ(0, facade.formatOpenInput(&context, path, nullptr, nullptr));
        AVFormatContextPtr owned(context);
    }
    EXPECT_EQ(std::vector<std::string>{"reason=closeInput"}, releases(recorder));
}

TEST_F(AVWrapperTest, EachDeleterLogsItsReleaseAndNothingForAnEmptyPointer) {
    LogRecorder recorder;
    AVCodecContextPtr().reset();
    AVFormatContextPtr().reset();
    AVFramePtr().reset();
    SwrContextPtr().reset();
    EXPECT_TRUE(releases(recorder).empty());
    AVCodecContextPtr(facade.codecAllocContext(nullptr)).reset();
    facade.frameAlloc().reset();
    facade.swrAllocSetOpts(nullptr, AV_CH_LAYOUT_STEREO, AV_SAMPLE_FMT_S16, 48000, AV_CH_LAYOUT_MONO,
                           AV_SAMPLE_FMT_FLTP, 44100)
        .reset();
    EXPECT_EQ((std::vector<std::string>{"reason=freeCodecContext", "reason=freeFrame", "reason=freeSwrContext"}),
              releases(recorder));
}

TEST_F(AVWrapperTest, StrerrorDescribesCodesGivenWithEitherSign) {
    EXPECT_EQ("No such file or directory", AVWrapper::strerror(AVERROR(ENOENT)));
    EXPECT_EQ("No such file or directory", AVWrapper::strerror(ENOENT));
    EXPECT_EQ("End of file", AVWrapper::strerror(AVERROR_EOF));
    // AVERROR_EOF is already negative, so its negation is the positive form of the code.
    EXPECT_EQ("End of file", AVWrapper::strerror(-AVERROR_EOF));
    EXPECT_EQ("Invalid data found when processing input", AVWrapper::strerror(AVERROR_INVALIDDATA));
    // A code FFmpeg has no text for yields a generic message with the number as it was given.
    EXPECT_EQ("Error number -123456789 occurred", AVWrapper::strerror(-123456789));
}

TEST_F(AVWrapperTest, NamesOfCodecsDescriptorsAndSampleFormats) {
    MediaDescriptor descriptor;
    EXPECT_EQ("unknown", facade.getName(descriptor));
    AVCodecParameters parameters{};
    parameters.codec_id = AV_CODEC_ID_AAC;
    descriptor.setCodecParameters(&parameters);
    EXPECT_EQ("aac", facade.getName(descriptor));
    EXPECT_EQ("mp3", facade.getName(AV_CODEC_ID_MP3));
    EXPECT_EQ("s16", facade.getSampleFormatName(AV_SAMPLE_FMT_S16));
    // AV_SAMPLE_FMT_NB is the number of formats, one past the last, and so is no format itself.
    EXPECT_EQ("", facade.getSampleFormatName(AV_SAMPLE_FMT_NB));
    EXPECT_EQ(2, facade.getBytesPerSample(AV_SAMPLE_FMT_S16));
}

TEST_F(AVWrapperTest, ChannelLayoutsTravelAsMasks) {
    EXPECT_EQ(0x4u, facade.getDefaultChannelLayout(1));
    EXPECT_EQ(0x3u, facade.getDefaultChannelLayout(2));
    EXPECT_EQ(0x3fu, facade.getDefaultChannelLayout(6));  // FFmpeg's "5.1": back surrounds
    // Eight channels are the six bits of 0x3f plus the side pair 0x200 and 0x400, together 0x63f.
    EXPECT_EQ(0x63fu, facade.getDefaultChannelLayout(8));
    EXPECT_EQ(0u, facade.getDefaultChannelLayout(0));

    // Mono float at 44.1 kHz to stereo 16-bit at 48 kHz, set up by masks.
    auto context = facade.swrAllocSetOpts(nullptr, 0x3, AV_SAMPLE_FMT_S16, 48000, 0x4, AV_SAMPLE_FMT_FLTP, 44100);
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(0, facade.swrInit(context));
    std::vector<float> in(441, 0.5f);
    // 441 input samples are 10 ms, at most about 480 frames at 48 kHz, so room for 1000 stereo
    // frames is ample.
    std::vector<int16_t> out(2 * 1000);
    const uint8_t *inPlanes[] = {reinterpret_cast<const uint8_t *>(in.data())};
    uint8_t *outPlanes[] = {reinterpret_cast<uint8_t *>(out.data())};
    const int converted = facade.swrConvert(context, outPlanes, 1000, inPlanes, 441);
    ASSERT_GT(converted, 0);
    const int frames = converted - 1;  // well inside the converted run
    // An input of 0.5 is 16384 in 16 bits, and times 0.7071 about 11585. The output is
    // interleaved: frame n has its left sample at 2n and its right one at 2n + 1.
    EXPECT_NEAR(16384 * M_SQRT1_2, out[2 * frames], 200);  // the centre spread to two channels at -3 dB
    EXPECT_EQ(out[2 * frames], out[2 * frames + 1]);  // the mono signal on both channels
    EXPECT_GE(facade.swrGetDelay(context, 48000), 0);
    // A reused context takes the new settings; a mask that is no layout gives none.
    auto again = facade.swrAllocSetOpts(context.release(), 0x4, AV_SAMPLE_FMT_S16, 16000, 0x3, AV_SAMPLE_FMT_S16, 8000);
    EXPECT_NE(nullptr, again);
    EXPECT_EQ(nullptr, facade.swrAllocSetOpts(again.release(), 0, AV_SAMPLE_FMT_S16, 16000, 0x3, AV_SAMPLE_FMT_S16,
                                              8000));
}

TEST_F(AVWrapperTest, InitPacketLeavesAnEmptyPacketWithoutTimeStamp) {
    auto packet = facade.packetAlloc();
    ASSERT_NE(nullptr, packet);
    facade.initPacket(packet.get());
    EXPECT_EQ(nullptr, packet->data);
    EXPECT_EQ(0, packet->size);
    // Zero would be a valid time stamp, so a missing one needs this separate value.
    EXPECT_EQ(AV_NOPTS_VALUE, packet->pts);
}

}  // namespace
