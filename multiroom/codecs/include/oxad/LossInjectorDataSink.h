// Loss injection for tests of a group under packet loss: inside a window of
// stream time, chunks that fall into the first part of each period of a
// pattern are emptied (they keep their timestamp and lose their data), so
// that the Opus decoder behind conceals them as lost packets. The window
// and pattern come as a JSON loss descriptor.
#ifndef OXAD_LOSSINJECTORDATASINK_H
#define OXAD_LOSSINJECTORDATASINK_H

#include <map>
#include <string>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

using LossTable = std::map<std::string, double>;

class OXA_EXPORT LossDescriptorJSONParser {
public:
    // {"clusterID", "start", "duration", "pattern": {"duration", "period"}}
    // -> the table "start", "duration", "pattern_duration",
    // "pattern_period" (seconds). Text that is not such a descriptor (not
    // JSON, an item missing or of another type, a period that is not
    // positive) gives the four keys at 0: nothing is lost.
    static LossTable stringToJSON(const std::string &descriptor);
};

class OXA_EXPORT LossInjectorDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // `sampleRate` turns timestamps into seconds.
    LossInjectorDataSink(const LossTable &lossTable, int sampleRate);
    ~LossInjectorDataSink() override;

    const void *typeId() const override;
    // Whether a chunk at `seconds` of stream time is emptied.
    bool isLost(double seconds) const;

protected:
    void process(Chunk chunk) override;
    void eos() override { pushEos(); }

private:
    double value(const char *key) const;

    const LossTable mLossTable;
    const int mSampleRate;
};

}  // namespace Oxad

#endif
