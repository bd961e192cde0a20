// Automatic volume levelling of playback content: the loudness leveller
// tuned by one of three profiles chosen by content type, followed by a
// full-band limiter; off at low and high volume and during alarms, with the
// same latency whether active, inactive or bypassed.
#ifndef VOXDSP_AVL_H
#define VOXDSP_AVL_H

#include <cstdint>
#include <string>
#include <vector>

#include "voxdsp/conf_levelling.h"
#include "voxdsp/frame.h"
#include "voxdsp/json_tree.h"
#include "voxdsp/limiters.h"
#include "voxdsp/rudodudir.h"
#include "voxdsp_export.h"

namespace voxdsp {
namespace AutomaticVolumeLeveling {

// The block of the "AVL" module. Its tuning record is this namespace's
// Config; the volume tables (31 integer dB values) stay the caller's.
class VOXDSP_API Leveller {
public:
    static constexpr int32_t kLevellerLatency = Rudodudir::kDelay;
    static constexpr int32_t kMaxLatency = 864;

    Leveller(const Config *config, int32_t numChannels, int32_t frameLength, int32_t samplingRate,
             const AlignedBuffer *defaultTable, const AlignedBuffer *ttsTable);
    ~Leveller();
    Leveller(const Leveller &) = delete;
    Leveller &operator=(const Leveller &) = delete;

    void applyConfig(const Config &config);
    void setSpeaker(int32_t contentType, int32_t inTTS, int32_t volIndex, int32_t inAlarm);
    void setAVLMode(bool mode);
    void setContentType(int32_t contentType);
    int32_t getLatency() const;
    void process(const Frame<float> &input, Frame<float> &output);
    void reset();
    const JsonNode *buildStateRecord();
    std::string getStateText();

    bool bypass = false;
    bool bypassLimiter = true;
    bool enabled() const { return enabled_; }
    int32_t deviceIndex() const { return deviceIndex_; }
    int32_t volumeDb() const { return volumeDb_; }
    // The maximum-gain index of the last enabled setting (−1 in TTS).
    int32_t maxGainIndex() const { return maxGainIndex_; }
    const Rudodudir &leveller() const { return leveller_; }
    const MchLimiter &limiter() const { return fbl_; }
    bool enabledForMusic = false;

private:
    struct Profile {
        float attack, release, downRatio, downThreshold, upRatio, upThreshold, gateRatio, gateThreshold;
    };
    void tune(const Profile &profile, float maxGainDb, bool filterB);

    int32_t numChannels_, frameLength_, samplingRate_;
    bool avlMode_ = true;
    int32_t contentType_ = 0;
    int32_t volumeDb_ = 0;
    float gainOffsetDb_ = 0.0f;
    Profile profiles_[kClasses];
    std::vector<float> maxGain_[kClasses];
    std::vector<float> delay_;
    int32_t position_ = 0;
    Rudodudir leveller_;
    MchLimiter fbl_;
    Frame<float> work_;
    bool enableForTTS_ = false;
    const AlignedBuffer *defaultTable_;
    const AlignedBuffer *ttsTable_;
    bool enabled_ = false, inAlarm_ = false, inTTS_ = false;
    int32_t volIndex_ = 0, deviceIndex_ = 0;
    int32_t maxGainIndex_ = 0;
    JsonNode *state_ = nullptr;
};

}  // namespace AutomaticVolumeLeveling
}  // namespace voxdsp

#endif
