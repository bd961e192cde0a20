// Keeps decoded PCM continuous in time: each chunk's timestamp is compared
// with the previous one plus the chunk's own length in samples; a chunk
// that would leave a hole is padded in front with silence, one that
// overlaps what was passed on is trimmed in front, one that is not newer is
// dropped, one that fits is passed on as it is.
#ifndef OXAD_PCMCONCEALERDATASINK_H
#define OXAD_PCMCONCEALERDATASINK_H

#include <cstdint>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT PCMConcealerDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // The most silence one chunk is padded with: 10 s of 48 kHz frames. A
    // larger gap (a position jump, never a network loss) is not padded.
    static constexpr uint64_t kMaxPaddingSamples = 480000;

    PCMConcealerDataSink(int bitsPerSample, int channels);
    ~PCMConcealerDataSink() override;

    const void *typeId() const override;

    uint64_t bytesToSamples(unsigned bytes) const;
    int samplesToBytes(uint64_t samples) const;
    // Pushes `chunk` padded in front with `samples` frames of silence.
    void insertSilence(Chunk &chunk, uint64_t samples);

    uint64_t previousTimestamp() const { return mPreviousTimestamp; }

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    unsigned bytesPerFrame() const;

    const int mBitsPerSample;
    const int mChannels;
    uint64_t mPreviousTimestamp = 0;
};

}  // namespace Oxad

#endif
