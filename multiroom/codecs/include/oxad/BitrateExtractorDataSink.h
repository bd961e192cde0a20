// Passes a stream through unchanged and learns its bit rate from the first
// chunks: a fixed value for Ogg output, else the first MPEG audio frame
// header found (a default after ten chunks without one).
#ifndef OXAD_BITRATEEXTRACTORDATASINK_H
#define OXAD_BITRATEEXTRACTORDATASINK_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "oxad/AudioPipeline.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT BitrateExtractorDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    static constexpr uint32_t kOggBitrate = 32768;
    static constexpr uint32_t kDefaultBitrate = 262144;
    static constexpr uint8_t kMaxAttempts = 10;

    explicit BitrateExtractorDataSink(std::shared_ptr<AudioPipeline::Fork> fork);
    ~BitrateExtractorDataSink() override;

    const void *typeId() const override;
    // Bits per second (kbit/s times 1024); 0 until learnt.
    uint32_t bitrate() const { return mBitrate; }

    uint32_t extractOggBitrate(const Chunk &chunk);
    // The bit rate of the first MPEG-1 or MPEG-2 audio frame header in the
    // chunk; 0 when there is none (the tenth such chunk gives the default).
    uint32_t extractMp3Bitrate(const Chunk &chunk);
    // The first frame header's bit rate in kbit/s, 0 when there is none.
    static uint32_t scanMp3Kbps(const uint8_t *bytes, size_t size);

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    std::shared_ptr<AudioPipeline::Fork> mFork;
    uint32_t mBitrate = 0;
    uint8_t mAttempts = 0;
};

}  // namespace Oxad

#endif
