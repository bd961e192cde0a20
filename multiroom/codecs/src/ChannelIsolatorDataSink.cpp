/*
 * Takes one channel out of interleaved 16-bit PCM and plays it on both sides of a stereo frame.
 * Mono input doubles in size and so moves to a new buffer, while input with more channels is
 * rewritten inside its own buffer and then shrunk. Chunks without data, or with a channel outside
 * the channel count, go on unchanged.
 */
#include "oxad/ChannelIsolatorDataSink.h"

#include <cstring>
#include <memory>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr uint32_t kBytesPerSample = 2;
constexpr uint32_t kBytesPerOutputFrame = 4;
}  // namespace

ChannelIsolatorDataSink::ChannelIsolatorDataSink(uint8_t channelCount, uint8_t channel)
    : mChannelCount(channelCount), mChannel(channel) {
    OXAD_LOG(kLogInfo, "ChannelIsolatorDataSink:ChannelIsolatorDataSink:numChannels=%d,channel=%d", int(channelCount),
             int(channel));
}

ChannelIsolatorDataSink::~ChannelIsolatorDataSink() { disconnectAll(); }

const void *ChannelIsolatorDataSink::typeId() const { return &constants::kKindChannelIsolator; }

Chunk ChannelIsolatorDataSink::doubled(const Chunk &chunk) const {
    // An odd trailing byte is dropped by this division.
    const uint32_t samples = chunk.data->size / kBytesPerSample;
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(samples) * kBytesPerOutputFrame + 1]);
    for (uint32_t k = 0; k < samples; ++k) {
        std::memcpy(out.get() + k * kBytesPerOutputFrame, chunk.data->buffer + k * kBytesPerSample, kBytesPerSample);
        std::memcpy(out.get() + k * kBytesPerOutputFrame + kBytesPerSample, chunk.data->buffer + k * kBytesPerSample,
                    kBytesPerSample);
    }
    Chunk result = chunk;
    result.data = std::make_shared<Chunk::Data>(out.release(), samples * kBytesPerOutputFrame, true);
    return result;
}

void ChannelIsolatorDataSink::process(Chunk chunk) {
    if (!chunk.data || !chunk.data->buffer || mChannelCount == 0 || mChannel >= mChannelCount) {
        push(std::move(chunk));
        return;
    }
    if (mChannelCount == 1) {
        push(doubled(chunk));
        return;
    }
    // In place: output sample 2k + 1 never reaches past the input sample
    // read next (at least two channels), nor past the buffer.
    uint8_t *bytes = chunk.data->buffer;
    const uint32_t samples = chunk.data->size / kBytesPerSample;
    uint32_t k = 0;
    // Example: 6 channels, channel 2, 12 samples. Samples 2 and 8 are read and written to 0-1 and
    // 2-3, so k ends at 2 and the chunk shrinks from 24 to 8 bytes.
    for (uint32_t index = mChannel; index < samples && 2 * k + 1 < samples; index += mChannelCount, ++k) {
        // The sample goes through a local copy because source and target can be the same place, as
        // for channel 0 at k = 0, and memcpy must not overlap.
        uint8_t sample[kBytesPerSample];
        std::memcpy(sample, bytes + index * kBytesPerSample, kBytesPerSample);
        std::memcpy(bytes + 2 * k * kBytesPerSample, sample, kBytesPerSample);
        std::memcpy(bytes + (2 * k + 1) * kBytesPerSample, sample, kBytesPerSample);
    }
    chunk.data->shrink(k * kBytesPerOutputFrame);
    push(std::move(chunk));
}

}  // namespace Oxad
