#include "oxad/CalibrationToneTransformDataSink.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace Oxad {
namespace {
constexpr uint32_t kToneRate = 48000;
constexpr size_t kReservedBytes = 96000;
constexpr unsigned kSampleBytes = 2;
const char kTypeTag = 0;

unsigned checkedChannels(unsigned channels) {
    if (channels != 1 && channels != 2) throw std::runtime_error("Unsupported output channel count");
    return channels;
}
}  // namespace

CalibrationToneTransformDataSink::CalibrationToneTransformDataSink(unsigned channels,
                                                                   std::promise<std::vector<int16_t>> &&reference)
    : mChannels(checkedChannels(channels)),
      mBytesPerFrame(kSampleBytes * mChannels),
      mFramesPerChunk(kMaxChunkBytes / mBytesPerFrame),
      mReference(std::move(reference)) {
    mFormat.encoding = Output::PCM;
    mFormat.sampleRate = kToneRate;
    mFormat.followInput = false;
    mFormat.sampleFormat = kSampleFormatS16;
    mFormat.channelLayout = mChannels == 1 ? kChannelLayoutMono : kChannelLayoutStereo;
    mFormat.bitrate = 0;
    mBuffer.reserve(kReservedBytes);
}

CalibrationToneTransformDataSink::~CalibrationToneTransformDataSink() { disconnectAll(); }

const void *CalibrationToneTransformDataSink::typeId() const { return &kTypeTag; }

void CalibrationToneTransformDataSink::process(Chunk chunk) {
    if (chunk.data && chunk.data->buffer && chunk.data->size > 0) {
        mBuffer.insert(mBuffer.end(), chunk.data->buffer, chunk.data->buffer + chunk.data->size);
    }
}

template <typename Fill>
void CalibrationToneTransformDataSink::pushBlock(unsigned frames, const Fill &fill) {
    const uint32_t size = frames * mBytesPerFrame;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]());
    fill(bytes.get());
    auto data = std::make_shared<Chunk::Data>(bytes.release(), size, true);
    mBytesSent += size;
    push(Chunk(std::move(data), int64_t(mBytesSent / mBytesPerFrame), true, mFormat, false, nullptr));
}

void CalibrationToneTransformDataSink::pushSilence(unsigned frames) {
    while (frames > 0) {
        const unsigned n = std::min(mFramesPerChunk, frames);
        pushBlock(n, [](uint8_t *) {});
        frames -= n;
    }
}

void CalibrationToneTransformDataSink::pushTone(unsigned offset) {
    const size_t samples = mBuffer.size() / kSampleBytes;
    for (size_t first = 0; first < samples;) {
        const unsigned n = unsigned(std::min<size_t>(mFramesPerChunk, samples - first));
        pushBlock(n, [&](uint8_t *out) {
            for (unsigned i = 0; i < n; ++i) {
                std::memcpy(out + i * mBytesPerFrame + offset, mBuffer.data() + (first + i) * kSampleBytes,
                            kSampleBytes);
            }
        });
        first += n;
    }
}

void CalibrationToneTransformDataSink::pushMonoStream() {
    pushSilence(kSilenceFrames);
    pushTone(0);
}

void CalibrationToneTransformDataSink::pushStereoStream() {
    pushSilence(kSilenceFrames);
    pushTone(0);
    pushSilence(kSilenceFrames);
    pushTone(kSampleBytes);
}

void CalibrationToneTransformDataSink::eos() {
    if (mChannels == 2) {
        pushStereoStream();
    } else {
        pushMonoStream();
    }
    std::vector<int16_t> reference(mBuffer.size() / kSampleBytes);
    for (size_t i = 0; i < reference.size(); ++i) {
        reference[i] = int16_t(uint16_t(mBuffer[2 * i]) | uint16_t(mBuffer[2 * i + 1]) << 8);
    }
    std::vector<uint8_t>().swap(mBuffer);
    mReference.set_value(std::move(reference));
    pushEos();
}

}  // namespace Oxad
