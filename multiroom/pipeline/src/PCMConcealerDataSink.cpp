/*
 * Keeps a PCM stream continuous by comparing each chunk's timestamp with the end of the previous
 * one. Timestamps count samples and mark the end of a chunk, so a chunk in sequence has the
 * previous timestamp plus its own sample count. Such a chunk passes unchanged, a gap is filled
 * with silence, an overlap is trimmed from the front, and a chunk that is wholly old is dropped.
 * mPreviousTimestamp carries the position from call to call.
 */
#include "oxad/PCMConcealerDataSink.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {

PCMConcealerDataSink::PCMConcealerDataSink(int bitsPerSample, int channels)
    : mBitsPerSample(bitsPerSample), mChannels(channels) {}

PCMConcealerDataSink::~PCMConcealerDataSink() { disconnectAll(); }

const void *PCMConcealerDataSink::typeId() const { return &constants::kKindPCMConcealer; }

// 16-bit stereo gives 4. Zero marks an unusable format, which bytesToSamples checks before
// dividing.
unsigned PCMConcealerDataSink::bytesPerFrame() const {
    if (mChannels <= 0 || mBitsPerSample <= 0) return 0;
    return unsigned(mChannels) * unsigned(mBitsPerSample / 8);
}

// An incomplete last frame is not counted: 4098 bytes of 4-byte frames are 1024 samples.
uint64_t PCMConcealerDataSink::bytesToSamples(unsigned bytes) const {
    const unsigned frame = bytesPerFrame();
    return frame == 0 ? 0 : bytes / frame;
}

int PCMConcealerDataSink::samplesToBytes(uint64_t samples) const {
    return int(uint32_t(samples) * uint32_t(mChannels) * uint32_t(mBitsPerSample / 8));
}

void PCMConcealerDataSink::process(Chunk chunk) {
    if (chunk.timestamp == Chunk::kNoTimestamp) {
        OXAD_LOG(kLogError, "PCMConcealerDataSink:process:Chunk is missing timestamp, dropping chunk, not performing PLC");
        throw std::runtime_error("Chunk is missing timestamp");
    }
    if (chunk.data && chunk.data->size > 0 && !chunk.data->owned) {
        OXAD_LOG(kLogError, "PCMConcealerDataSink:process:Chunk owns = false, needs to be true to perform PLC");
        throw std::runtime_error("Chunk owns is false");
    }
    const uint64_t timestamp = uint64_t(chunk.timestamp);
    // An equal timestamp is a repeat, a lower one is late. Dropping both also keeps the
    // subtractions below from wrapping.
    if (timestamp <= mPreviousTimestamp) {
        OXAD_LOG(kLogWarning,
                 "PCMConcealerDataSink:process:timestamp already processed, drop the chunk, previousTS=%llu, "
                 "currentTs=%llu",
                 (unsigned long long)mPreviousTimestamp, (unsigned long long)timestamp);
        return;
    }
    const uint32_t size = chunk.data ? chunk.data->size : 0;
    const uint64_t samples = bytesToSamples(size);
    // After 4800, a chunk of 960 samples is expected at 5760.
    const uint64_t expected = mPreviousTimestamp + samples;
    if (timestamp == expected) {
        mPreviousTimestamp = timestamp;
        push(std::move(chunk));
        return;
    }
    // At 6000 instead of 5760, the gap is 6000 - 960 - 4800 = 240 samples.
    if (timestamp > expected) {
        insertSilence(chunk, timestamp - samples - mPreviousTimestamp);
        return;
    }
    // At 5600 instead of 5760, the first 160 samples were already sent. In 16-bit stereo that
    // skips 640 of 3840 bytes and leaves 800 samples, exactly the step from 4800 to 5600.
    const uint64_t removed = expected - timestamp;
    OXAD_LOG(kLogDetail, "PCMConcealerDataSink:process:removing %llu samples,timestamp = %llu",
             (unsigned long long)removed, (unsigned long long)timestamp);
    // removed < samples here, since the timestamp is above the previous one.
    const uint32_t offset = uint32_t(removed) * bytesPerFrame();
    // The data cannot be null here: an overlap needs a sample count above zero.
    std::shared_ptr<Chunk::Data> data = Chunk::copyOf(chunk.data->buffer + offset, size - offset);
    mPreviousTimestamp = timestamp;
    push(Chunk(std::move(data), chunk.timestamp, false, OutputAudioFormat(), false, nullptr));
}

void PCMConcealerDataSink::insertSilence(Chunk &chunk, uint64_t samples) {
    OXAD_LOG(kLogInfo, "PCMConcealerDataSink:insertSilence:padding %llu samples, timestamp = %llu",
             (unsigned long long)samples, (unsigned long long)chunk.timestamp);
    const uint32_t length = chunk.data ? chunk.data->size : 0;
    // Set before either way out, so the next chunk is measured from this one whether or not
    // padding was added.
    mPreviousTimestamp = uint64_t(chunk.timestamp);
    // A gap whose silence would not fit one chunk is a jump of the stream's
    // position: the chunk goes on unpadded at its position.
    if (samples > kMaxPaddingSamples) {
        OXAD_LOG(kLogWarning, "PCMConcealerDataSink:insertSilence:gap too large to pad,samples=%llu",
                 (unsigned long long)samples);
        push(std::move(chunk));
        return;
    }
    const uint32_t pad = uint32_t(samples) * bytesPerFrame();
    // The buffer is zero-filled, which is the silence, and the chunk's bytes follow it because the
    // timestamp marks their end. 240 samples of 16-bit stereo put 960 zero bytes in front. The one
    // extra byte is not part of the chunk's size.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(pad) + length + 1]());
    if (length > 0) std::memcpy(bytes.get() + pad, chunk.data->buffer, length);
    auto data = std::make_shared<Chunk::Data>(bytes.release(), pad + length, true);
    push(Chunk(std::move(data), chunk.timestamp, false, OutputAudioFormat(), false, nullptr));
}

}  // namespace Oxad
