// Lays out a calibration tone for the mapping phase: the whole decoded tone
// (16-bit samples of one channel) is collected, and at the end of the
// stream it is emitted after half a second of silence, once on one channel
// (mode 1) or twice, on the left and then on the right channel, each after
// half a second of silence (mode 2). The samples received are handed to
// the pipeline as the reference audio.
#ifndef OXAD_CALIBRATIONTONETRANSFORMDATASINK_H
#define OXAD_CALIBRATIONTONETRANSFORMDATASINK_H

#include <cstdint>
#include <future>
#include <vector>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT CalibrationToneTransformDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    static constexpr unsigned kSilenceFrames = 24000;
    static constexpr unsigned kMaxChunkBytes = 16000;

    // `channels` is the mode, 1 or 2; any other value throws
    // std::runtime_error "Unsupported output channel count".
    CalibrationToneTransformDataSink(unsigned channels, std::promise<std::vector<int16_t>> &&reference);
    ~CalibrationToneTransformDataSink() override;

    const void *typeId() const override;

    void pushSilence(unsigned frames);
    void pushMonoStream();
    void pushStereoStream();

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    // One block of `frames` frames whose bytes `fill` writes.
    template <typename Fill>
    void pushBlock(unsigned frames, const Fill &fill);
    // The tone in blocks, each frame the sample's two bytes at `offset`
    // within the frame and zeros elsewhere.
    void pushTone(unsigned offset);

    uint64_t mBytesSent = 0;
    OutputAudioFormat mFormat;
    const unsigned mChannels;
    const unsigned mBytesPerFrame;
    const unsigned mFramesPerChunk;
    std::promise<std::vector<int16_t>> mReference;
    std::vector<uint8_t> mBuffer;
};

}  // namespace Oxad

#endif
