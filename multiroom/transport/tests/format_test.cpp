/*
 * Pins the arithmetic and comparison rules of the input and output audio formats, and the text
 * names of their encodings and of the payload formats. A small builder makes stereo 16-bit output
 * formats from a few arguments, so the equality checks can show which fields count for which
 * encoding. The other checks fill the structs directly or cast numbers that name no encoding, to
 * fix what happens outside the known values.
 */
#include <gtest/gtest.h>

#include "oxad/AudioFormat.h"
#include "oxad/CommonUtil.h"

namespace Oxad {
namespace {

OutputAudioFormat output(Output::Encoding encoding, uint32_t rate = 48000, int64_t bitrate = 0,
                         const std::string &container = "") {
    OutputAudioFormat f;
    f.encoding = encoding;
    f.sampleRate = rate;
    f.sampleFormat = kSampleFormatS16;
    f.channelLayout = kChannelLayoutStereo;
    f.bitrate = bitrate;
    f.container = container;
    return f;
}

TEST(AudioFormatTest, FrameSizesFollowTheSampleFormatAndTheLayout) {
    struct Case {
        OxadSampleFormat format;
        uint64_t layout;
        int32_t frame;
    };
    // A frame is the bytes of one sample times the channels set in the layout mask: S16 stereo is
    // 2 * 2 = 4, and 0x60F has six bits set, so U8 gives 1 * 6 = 6. A planar format counts all its
    // channels too, 8 * 2 = 16 for DblP. An unusable sample format or an empty layout gives 0.
    const Case cases[] = {
        {kSampleFormatS16, kChannelLayoutStereo, 4}, {kSampleFormatFlt, kChannelLayoutMono, 4},
        {kSampleFormatDblP, kChannelLayoutStereo, 16}, {kSampleFormatU8, 0x60F, 6},
        {kSampleFormatNone, kChannelLayoutStereo, 0}, {kSampleFormatCount, kChannelLayoutStereo, 0},
        {OxadSampleFormat(13), kChannelLayoutStereo, 0}, {kSampleFormatS32, 0, 0},
    };
    for (const Case &c : cases) {
        InputAudioFormat in;
        in.sampleFormat = c.format;
        in.channelLayout = c.layout;
        OutputAudioFormat out;
        out.sampleFormat = c.format;
        out.channelLayout = c.layout;
        EXPECT_EQ(in.bytesPerFrame(), c.frame) << int(c.format) << "/" << c.layout;
        EXPECT_EQ(out.bytesPerFrame(), c.frame) << int(c.format) << "/" << c.layout;
    }
    InputAudioFormat stereo;
    stereo.sampleFormat = kSampleFormatS16;
    stereo.channelLayout = kChannelLayoutStereo;
    EXPECT_EQ(stereo.toSamples(4800), 1200);
    EXPECT_EQ(stereo.toBytes(1200), 4800u);
    EXPECT_EQ(stereo.toSamples(-5), -1) << "truncated toward zero";
    // 0x40000001 frames of 4 bytes make 0x100000004, of which the low 32 bits, 4, remain.
    EXPECT_EQ(stereo.toBytes(0x40000001u), 4u) << "32-bit arithmetic wraps";
}

TEST(AudioFormatTest, DefaultsAndEquality) {
    const OutputAudioFormat none;
    EXPECT_EQ(none.encoding, Output::Opaque);
    EXPECT_TRUE(none.container.empty());
    EXPECT_EQ(none.bytesPerFrame(), 0);
    const InputAudioFormat input;
    EXPECT_EQ(input.encoding, Input::Autodetect);
    EXPECT_EQ(input.sampleRate, 0u);

    // Bitrate separates two Opus formats but not two PCM ones. PCM compares the sample rate;
    // Opaque ignores it but compares the container.
    EXPECT_NE(output(Output::Opus, 48000, 64000), output(Output::Opus, 48000, 128000));
    EXPECT_EQ(output(Output::PCM, 48000, 64000), output(Output::PCM, 48000, 128000));
    EXPECT_NE(output(Output::PCM, 48000), output(Output::PCM, 44100));
    EXPECT_EQ(output(Output::Opaque, 48000), output(Output::Opaque, 44100));
    EXPECT_NE(output(Output::Opaque, 48000, 0, "ogg"), output(Output::Opaque, 48000, 0, "flac"));
    EXPECT_NE(output(Output::Opus), output(Output::PCM));
    OutputAudioFormat follows = output(Output::PCM);
    follows.followInput = true;
    EXPECT_NE(follows, output(Output::PCM));
}

TEST(AudioFormatTest, EncodingAndPayloadTexts) {
    EXPECT_EQ(CommonUtil::toString(Input::Flac), "Flac");
    EXPECT_EQ(CommonUtil::toString(Input::Encoding(9)), "unknown");
    EXPECT_EQ(CommonUtil::toString(Output::Opaque), "Opaque");
    EXPECT_EQ(CommonUtil::toString(Output::Encoding(-1)), "unknown");
    EXPECT_EQ(CommonUtil::toString(RTPPayloadFormat::EAC3), "eac3");
    EXPECT_EQ(CommonUtil::toString(RTPPayloadFormat(7)), "unknown");
}

}  // namespace
}  // namespace Oxad
