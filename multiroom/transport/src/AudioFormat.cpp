/*
 * Sizes the frames of input and output formats, as the sample size times the number of set bits in
 * the channel layout, and converts between bytes and samples on that basis.
 */
#include "oxad/AudioFormat.h"

#include <bitset>

namespace Oxad {
namespace {
// Indexed by the sample format; "none" (-1) and the count have no size.
constexpr int32_t kBytesPerSample[] = {1, 2, 4, 4, 8, 1, 2, 4, 4, 8, 8, 8};

int32_t frameSize(OxadSampleFormat format, uint64_t layout) {
    return int32_t(std::bitset<64>(layout).count()) * bytesPerSample(format);
}

// An unknown format or an empty layout makes the frame 0, which yields 0 samples, not a division
// by zero; a partial frame is dropped, so 10 bytes at 4 a frame are 2 samples.
int64_t samplesIn(int64_t bytes, int32_t frame) { return frame == 0 ? 0 : bytes / frame; }
}  // namespace

int32_t bytesPerSample(OxadSampleFormat format) {
    const int index = int(format);
    if (index < 0 || index >= int(sizeof kBytesPerSample / sizeof kBytesPerSample[0])) return 0;
    return kBytesPerSample[index];
}

int32_t InputAudioFormat::bytesPerFrame() const { return frameSize(sampleFormat, channelLayout); }
int64_t InputAudioFormat::toSamples(int64_t bytes) const { return samplesIn(bytes, bytesPerFrame()); }
uint32_t InputAudioFormat::toBytes(uint32_t samples) const { return samples * uint32_t(bytesPerFrame()); }

int32_t OutputAudioFormat::bytesPerFrame() const { return frameSize(sampleFormat, channelLayout); }
int64_t OutputAudioFormat::toSamples(int64_t bytes) const { return samplesIn(bytes, bytesPerFrame()); }
uint32_t OutputAudioFormat::toBytes(uint32_t samples) const { return samples * uint32_t(bytesPerFrame()); }

// What counts depends on the encoding: the bitrate matters for Opus alone, and encodings other
// than PCM and Opus are equal once encoding and container match.
bool OutputAudioFormat::operator==(const OutputAudioFormat &other) const {
    if (encoding != other.encoding || container != other.container) return false;
    const bool pcmFieldsEqual = followInput == other.followInput && sampleRate == other.sampleRate &&
                                sampleFormat == other.sampleFormat && channelLayout == other.channelLayout;
    switch (encoding) {
        case Output::PCM:
            return pcmFieldsEqual;
        case Output::Opus:
            return pcmFieldsEqual && bitrate == other.bitrate;
        default:
            return true;
    }
}

}  // namespace Oxad
