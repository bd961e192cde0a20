// The listener's equaliser on the playback path (band levels in steps that
// set the gains of each band's biquads, with an optional output gain that
// keeps the largest band boost within the headroom of the current volume),
// and the speech enhancement equaliser of the centre or left/right channels.
#ifndef VOXDSP_USER_EQ_H
#define VOXDSP_USER_EQ_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "voxdsp/afe_block.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/gain_stages.h"
#include "voxdsp/parametric_eq.h"
#include "voxdsp_export.h"

namespace voxdsp {

class VOXDSP_API UserEQGainBlock : public AfeBlock {
public:
    explicit UserEQGainBlock(const ConfUserEQ &record);

    // Playback thread: before each frame, apply pending band levels or go flat.
    void applyLevels(bool goFlat);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override;

    // Control thread. setEq returns 0, or −1 for a band the block lacks.
    int setEq(int32_t band, int32_t level);
    void setVolumeIndex(int32_t index);
    void doGainAdjustment(int32_t index);

    bool flat() const { return flat_; }
    int32_t numBands() const { return numBands_; }
    int32_t bandLevel(int32_t band) const { return bandLevel_[band].load(); }
    // The level range the listener may choose from (levels may be negative).
    int32_t levelMin() const { return static_cast<int32_t>(levelRangeMin_); }
    int32_t levelMax() const { return static_cast<int32_t>(levelRangeMax_); }
    int32_t levelStep() const { return static_cast<int32_t>(levelDefaultStep_); }
    bool hasGainStage() const { return gainStage_ != nullptr; }
    float gainAdjustmentDb() const { return gainAdjustmentDb_.load(); }
    const DesignedBiquadCascade &cascade() const { return cascade_; }

private:
    void setBandGains(int32_t band, bool logged);
    void setAllGains(bool zero);

    std::unique_ptr<SmoothedGain> gainStage_;
    DesignedBiquadCascade cascade_;
    bool flat_ = true;
    int32_t numBiquads_, numBands_;
    std::vector<int32_t> biquadsPerBand_;
    std::vector<int32_t> firstBiquad_;
    std::vector<float> gainScaling_;
    uint32_t levelRangeMin_, levelRangeMax_, levelDefaultStep_;
    std::atomic<int32_t> volumeIndex_{0};
    std::atomic<float> gainAdjustmentDb_{0.0f};
    // Written by the control thread, read by the playback thread.
    std::unique_ptr<std::atomic<uint8_t>[]> bandChanged_;
    std::unique_ptr<std::atomic<int32_t>[]> bandLevel_;
    std::vector<float> headroomCurve_;
};

class VOXDSP_API SpeechEnhancement : public AfeBlock {
public:
    explicit SpeechEnhancement(const SpeechEnhancementConfig &record);
    void setGainBoost(float db);
    void process(const Frame<float> &input, Frame<float> &output) override;
    void reset() override { eq_.reset(); }
    bool centreActive() const { return centreActive_; }
    const ParametricEQ &eq() const { return eq_; }

private:
    void useCentre(bool centre);

    uint32_t left_, right_, centre_;
    float leftRightBoostDb_, centreBoostDb_;
    bool centreAvailable_;
    int32_t numChannels_;
    bool centreActive_ = false;
    ParametricEQ eq_;
};

}  // namespace voxdsp

#endif
