// Starts a stream with the zero bytes of a WAV (44) or RF64 (80) header's
// size, ahead of the first chunk.
#ifndef OXAD_LEADINGSILENCEDATASINK_H
#define OXAD_LEADINGSILENCEDATASINK_H

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT LeadingSilenceDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    explicit LeadingSilenceDataSink(bool rf64);
    ~LeadingSilenceDataSink() override;

    const void *typeId() const override;

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    bool mSent = false;
    const bool mRF64;
};

}  // namespace Oxad

#endif
