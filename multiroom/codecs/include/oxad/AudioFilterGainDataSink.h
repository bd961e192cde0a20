// Filters 16-bit PCM with a fixed fourth-order low-pass (two equal
// Butterworth sections, 200 Hz at 48 kHz) and amplifies it by about
// +11.5 dB, saturating; the filter state runs on across the stream.
#ifndef OXAD_AUDIOFILTERGAINDATASINK_H
#define OXAD_AUDIOFILTERGAINDATASINK_H

#include <vector>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT AudioFilterGainDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // c0..c4 of each section: y = c0*y1 + c1*y2 + c2*x + c3*x1 + c4*x2.
    static const float kCoefficients[5];
    static const float kGain;

    explicit AudioFilterGainDataSink(unsigned channelCount);
    ~AudioFilterGainDataSink() override;

    const void *typeId() const override;

    // Frame order to channel order and back, over frames x channels values.
    static void deinterleave(std::vector<float> &buffer, unsigned frames, unsigned channels);
    static void interleave(std::vector<float> &buffer, unsigned frames, unsigned channels);
    // The two sections, one after the other, over a block; `state` holds
    // y1, y2, x1, x2 of each section.
    static void biquadDF1(const float *in, float *out, const float *coefficients, float *state, unsigned frames);

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    static constexpr unsigned kStatePerChannel = 8;
    const unsigned mChannelCount;
    std::vector<float> mState;
};

}  // namespace Oxad

#endif
