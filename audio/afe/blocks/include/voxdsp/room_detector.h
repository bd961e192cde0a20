// Room position detection: while the echo canceller does well, the room
// response canceller identifies the responses from the loudspeakers to a
// microphone; windows around their direct-path peaks go to a small network
// whose smoothed probabilities decide corner, wall or free-standing, with a
// confidence threshold and a hysteresis.
#ifndef VOXDSP_ROOM_DETECTOR_H
#define VOXDSP_ROOM_DETECTOR_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "voxdsp/aux_blocks.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

class ResidualReferenceCanceller;

// What room detection needs of the room response canceller.
class VOXDSP_API RoomResponseSource {
public:
    virtual ~RoomResponseSource() = default;
    // Cancels the echo of `references` in `microphones` into `error`.
    virtual void process(const SBFrame &microphones, const SBFrame &references, SBFrame &error, bool adapt) = 0;
    // Starts identifying the response of `microphone` to speaker slot `slot`.
    virtual void startIdentification(int32_t microphone, int32_t slot) = 0;
    // The response identified since the last start.
    virtual void readResponse(std::vector<float> &response) = 0;
    // Gives `response` the length readResponse fills, before the audio
    // thread reads one.
    virtual void sizeResponse(std::vector<float> &response) const { (void)response; }
};

// The residual-reference canceller as the source: speaker slot s is its
// serial stage s, the microphone its adapted input.
VOXDSP_API std::unique_ptr<RoomResponseSource> makeRrcResponseSource(const ConfRRCAEC &record);

class VOXDSP_API RoomPositionDetector {
public:
    enum Position : int32_t { kCorner = 0, kWall = 1, kFree = 2 };
    static constexpr int32_t kClasses = 3;
    static constexpr int32_t kPeakSearch = 200;
    static constexpr int32_t kLogPeriod = 1000;

    RoomPositionDetector(const RadConfig &config, std::unique_ptr<RoomResponseSource> source);

    void process(const SBFrame &mic, const SBFrame &ref);
    int32_t position() const { return position_; }
    int32_t confidence() const { return static_cast<int32_t>(100.0f * smoothed_[position_]); }

    float erle() const { return erle_; }
    float lastGoodErle() const { return lastGoodErle_; }
    int32_t phase() const { return phase_; }
    const std::vector<float> &features() const { return features_; }
    const float *outputs() const { return outputs_; }
    const float *smoothed() const { return smoothed_; }
    int32_t historyCount(int32_t position) const { return counts_[position]; }
    const std::map<std::string, int32_t> &positionNames() const { return names_; }
    // The window of L samples from peak − pre-roll of one response.
    void window(const std::vector<float> &response, float *out) const;

private:
    void classify();
    void stepPhase();
    void log() const;

    const RadConfig &config_;
    std::unique_ptr<RoomResponseSource> source_;
    std::map<std::string, int32_t> names_;
    int32_t speakers_;
    int32_t micChannel_;
    SBFrame error_;
    float erle_ = 0.0f;
    float lastGoodErle_ = 0.0f;
    int32_t phase_ = 0;
    int32_t slot_ = 0;
    std::vector<float> features_;
    std::vector<float> standardised_;
    DenseNetworkScratch network_;
    std::vector<float> response_;
    float outputs_[kClasses] = {};
    float smoothed_[kClasses] = {};
    int32_t position_ = kWall;
    int64_t frames_ = 0;
    std::vector<int32_t> history_;
    int32_t historyPos_ = 0;
    int32_t counts_[kClasses] = {};
    bool adapt_ = true;
};

}  // namespace voxdsp

#endif
