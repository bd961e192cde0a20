// The stand-alone automatic volume levelling module: one AVL block built
// from the "StandAloneAAModules.cfg" record, fed channel after channel of
// plain sample blocks, with numbered parameters mapped onto its settings.
#ifndef VOXDSP_AVL_MODULE_H
#define VOXDSP_AVL_MODULE_H

#include <cstdint>
#include <memory>

#include "voxdsp/avl.h"
#include "voxdsp/conf_levelling.h"
#include "voxdsp/frame.h"
#include "voxdsp/json_tree.h"
#include "voxdsp_export.h"

namespace voxdsp {

struct AvlModuleParams {
    int32_t numChannels = 0;
    int32_t samplingRate = 0;
    int32_t frameLength = 0;
};

class VOXDSP_API AvlModule {
public:
    static constexpr int32_t kStateTextLimit = 1000;

    AvlModule(const AvlModuleParams &params, const JsonNode *node);
    virtual ~AvlModule();
    AvlModule(const AvlModule &) = delete;
    AvlModule &operator=(const AvlModule &) = delete;

    // numChannels blocks of frameLength floats, channel after channel, in
    // and out; returns the samples per channel.
    virtual int32_t process(const float *input, float *output);
    virtual void reset();
    // 0, or −1 for a null pointer or a type outside the table.
    virtual int setParam(int32_t type, const void *value, const void *size);
    virtual int getParam(int32_t type, void *destination);

private:
    void updateSpeaker();

    AvlModuleParams params_;
    bool inTTS_ = false;
    bool inAlarm_ = false;
    uint8_t enableMode_ = 0;
    uint8_t directFlag_ = 0;
    int32_t volumeIndex_ = 100;
    int32_t contentType_ = 0;
    AutomaticVolumeLeveling::Config config_;
    AlignedBuffer musicTable_, ttsTable_, percentTable_;
    std::unique_ptr<AutomaticVolumeLeveling::Leveller> avl_;
    Frame<float> in_, out_;
};

}  // namespace voxdsp

#endif
