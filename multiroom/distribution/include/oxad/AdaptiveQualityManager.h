// The adaptive quality manager, as far as the encoders reach it so far: the
// output format an encoder is to produce for the stream quality aimed at.
#ifndef OXAD_ADAPTIVEQUALITYMANAGER_H
#define OXAD_ADAPTIVEQUALITYMANAGER_H

#include <atomic>

#include "oxad/AudioFormat.h"
#include "oxaengine_export.h"

namespace Oxad {

// An element whose output quality the manager chooses.
class OXA_EXPORT AdaptiveQualityClient {
public:
    virtual ~AdaptiveQualityClient();
    virtual void setOutputFormat(const OutputAudioFormat &format) = 0;
};

class OXA_EXPORT AdaptiveQualityManager {
public:
    static constexpr int64_t kHighBitrate = 128000;
    static constexpr int64_t kMediumBitrate = 64000;
    static constexpr int64_t kLowBitrate = 48000;

    virtual ~AdaptiveQualityManager();

    // The stream quality aimed at, 0 to 1.
    virtual float getTargetQuality() const { return mTargetQuality; }
    void setTargetQuality(float quality) { mTargetQuality = quality; }

    // For an Opus input: an Opus output at 48 kHz, signed 16-bit stereo,
    // at the bit rate of the target quality (128000 for exactly 0 or 1 or
    // from 0.5, 64000 from 0.33, else 48000), and 1. Any other encoding is
    // refused with 0 and `output` is left alone.
    virtual int getFormat(const InputAudioFormat &input, OutputAudioFormat *output) const;

private:
    std::atomic<float> mTargetQuality{0.0f};
};

}  // namespace Oxad

#endif
