/*
 * Estimates whether a device stands in a corner, at a wall or free, from room responses fed to a
 * small dense network. Each frame passes through a canceller, and the drop from microphone to
 * error power gives the ERLE. Once that exceeds a threshold, a round spread over several frames
 * reads one response per speaker, cuts a window from it and fills that speaker's part of the
 * feature vector. The round ends with a classification, smoothed across rounds and guarded by a
 * hysteresis. One call of process per frame advances the round by at most one phase.
 */
#include "voxdsp/room_detector.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"
#include "voxdsp/aux_blocks.h"
#include "voxdsp/serial_aec.h"

namespace voxdsp {
namespace {

// Adapts the canceller to the detector's interface. startIdentification only notes the microphone
// and slot; the extraction happens in readResponse, which uses the pair noted last.
class RrcResponseSource : public RoomResponseSource {
public:
    explicit RrcResponseSource(const ConfRRCAEC &record) : rrc_(record) {}
    void process(const SBFrame &microphones, const SBFrame &references, SBFrame &error, bool adapt) override {
        // Set before processing so that the flag already applies to this frame.
        rrc_.setAdaptation(adapt);
        rrc_.process(microphones, references, error);
    }
    void startIdentification(int32_t microphone, int32_t slot) override {
        microphone_ = microphone;
        slot_ = slot;
    }
    void readResponse(std::vector<float> &response) override {
        rrc_.prepareImpulseResponse(response);
        rrc_.extractImpulseResponse(microphone_, slot_);
        rrc_.finishImpulseResponse(response);
    }
    void sizeResponse(std::vector<float> &response) const override { rrc_.prepareImpulseResponse(response); }

private:
    ResidualReferenceCanceller rrc_;
    int32_t microphone_ = 0;
    int32_t slot_ = 0;
};

// The band range includes high, hence the + 1: 4 to 9 is passed as 4 and 10. An unknown channel
// yields 0, which process turns into an ERLE of 0.
float bandPower(const SBFrame &frame, int32_t channel, int32_t low, int32_t high) {
    if (channel < 0 || channel >= frame.channels) return 0.0f;
    const int32_t bins = frame.capacity * kBinsPerVcplx;
    return frame.bandEnergy(channel, std::max(low, 0), std::min(high + 1, bins));
}

}  // namespace

std::unique_ptr<RoomResponseSource> makeRrcResponseSource(const ConfRRCAEC &record) {
    return std::make_unique<RrcResponseSource>(record);
}

RoomPositionDetector::RoomPositionDetector(const RadConfig &config, std::unique_ptr<RoomResponseSource> source)
    : config_(config), source_(std::move(source)),
      names_{{"Corner Position", kCorner}, {"Wall Position", kWall}, {"Free Position", kFree}},
      speakers_(std::max(config.spkIndexes.count, 0)),
      micChannel_(config.micIndexes.count > 0 ? config.micIndexes.ints()[0] : 0) {
    const int32_t length = std::max(config.m_impRespSelLength, 0);
    features_.assign(static_cast<size_t>(speakers_ * length), 0.0f);
    standardised_.assign(features_.size(), 0.0f);
    const int32_t historySize = std::max(config.m_roomDetHistoryBufferSize, 0);
    // The history starts as all wall with a matching count, so the counts add up to the history
    // size from the outset.
    history_.assign(static_cast<size_t>(historySize), kWall);
    counts_[kWall] = historySize;
    // A round on the audio thread then allocates nothing.
    if (source_) source_->sizeResponse(response_);
    reserveDenseNetwork(config.dnn, network_);
}

void RoomPositionDetector::process(const SBFrame &mic, const SBFrame &ref) {
    // Happens on the first frame of a new shape only; later frames reuse the buffer.
    if (error_.channels != mic.channels || error_.capacity != mic.capacity)
        error_.init(mic.channels, mic.capacity * kBinsPerVcplx);
    source_->process(mic, ref, error_, adapt_);
    const float micPower = bandPower(mic, micChannel_, config_.m_erleComputeLowBand, config_.m_erleComputeHighBand);
    const float errorPower =
        bandPower(error_, micChannel_, config_.m_erleComputeLowBand, config_.m_erleComputeHighBand);
    // A ratio of 100 gives 20 dB. Zero power on either side would make the logarithm or the
    // division meaningless, so 0 is reported instead.
    erle_ = micPower > 0.0f && errorPower > 0.0f ? 10.0f * std::log10(micPower / errorPower) : 0.0f;
    stepPhase();
    if (config_.m_roomDetLogEnable && frames_ % kLogPeriod == 0) log();
    ++frames_;
}

void RoomPositionDetector::stepPhase() {
    // One round: start, then per speaker a read two frames after its start,
    // the next start two frames later, and the classification. The round's
    // length follows the speaker count (4S + 2 frames).
    const int32_t end = 4 * speakers_ + 2;
    if (speakers_ == 0) return;
    if (phase_ == 0) {
        // The ERLE is tested only here; a round once begun runs to its end even if the value
        // drops. The negated form also makes a NaN wait.
        if (!(erle_ > config_.m_erleThreshold)) {
            slot_ = 0;
            return;
        }
        lastGoodErle_ = erle_;
        source_->startIdentification(0, slot_);
        phase_ = 1;
        return;
    }
    // Tested first because 4S is also a multiple of 4. With two speakers, phases 0 and 4 start, 2
    // and 6 read, 8 classifies, and 9 leads back to 0.
    if (phase_ == end - 2) {
        classify();
    } else if (phase_ % 4 == 2 && slot_ < speakers_) {
        source_->readResponse(response_);
        window(response_, features_.data() + static_cast<size_t>(slot_) * config_.m_impRespSelLength);
        ++slot_;
    } else if (phase_ % 4 == 0 && slot_ < speakers_) {
        source_->startIdentification(0, slot_);
    }
    phase_ = (phase_ + 1) % end;
    if (phase_ == 0) slot_ = 0;
}

void RoomPositionDetector::window(const std::vector<float> &response, float *out) const {
    const int32_t length = config_.m_impRespSelLength;
    int32_t peak = config_.m_impRespMaxPeakIdx;
    // An index of 0 means search: the largest magnitude among the first kPeakSearch samples wins,
    // and the earliest one on a tie.
    if (peak == 0) {
        const int32_t search = std::min(kPeakSearch, static_cast<int32_t>(response.size()));
        float best = -1.0f;
        for (int32_t i = 0; i < search; ++i) {
            if (std::fabs(response[i]) > best) {
                best = std::fabs(response[i]);
                peak = i;
            }
        }
    }
    // With the peak at 3 and a pre-roll of 8 the window starts at -5, so its first five values are
    // zero.
    const int32_t start = peak - config_.m_impRespPreRoll;
    for (int32_t i = 0; i < length; ++i) {
        const int32_t n = start + i;
        out[i] = n >= 0 && n < static_cast<int32_t>(response.size()) ? response[n] : 0.0f;
    }
}

void RoomPositionDetector::classify() {
    const RadDnnConfig &network = config_.dnn;
    const size_t n = features_.size();
    // Vectors too short for the features end the round with position and history unchanged, as
    // does a failed network run.
    if (network.meanVector.size() < n || network.scalingVector.size() < n) return;
    for (size_t i = 0; i < n; ++i)
        standardised_[i] = network.scalingVector[i] * (features_[i] - network.meanVector[i]);
    if (!runDenseNetwork(network, standardised_.data(), static_cast<int32_t>(n), outputs_, kClasses, network_)) return;
    const float a = config_.m_roomDetSmoothFactor;
    int32_t best = 0;
    for (int32_t j = 0; j < kClasses; ++j) {
        // Here the factor weighs the new output, so a larger value reacts faster.
        smoothed_[j] = a * outputs_[j] + (1.0f - a) * smoothed_[j];
        if (smoothed_[j] > smoothed_[best]) best = j;
    }
    const float threshold = best == kWall ? config_.m_dnnConfidenceTh_Wall : config_.m_dnnConfidenceTh;
    // A new class must pass its threshold and also lead the current one. With a hysteresis of 0.1,
    // 0.55 against 0.48 changes nothing, while 0.55 against 0.40 does.
    if (smoothed_[best] > threshold && smoothed_[best] - smoothed_[position_] > config_.roomDetHysteresis)
        position_ = best;
    if (history_.empty()) return;
    // The oldest entry leaves its count before being overwritten, which keeps the sum of the
    // counts constant.
    --counts_[history_[static_cast<size_t>(historyPos_)]];
    history_[static_cast<size_t>(historyPos_)] = position_;
    ++counts_[position_];
    historyPos_ = (historyPos_ + 1) % static_cast<int32_t>(history_.size());
}

// The three class values are the raw outputs of the last network run, so they can disagree with
// the smoothed position printed below them.
void RoomPositionDetector::log() const {
    afeLog("current ERLE: %f\t Last Good ERLE: %f\tCorner: %f\tWall: %f\tFreespace: %f\n\n",
           static_cast<double>(erle_), static_cast<double>(lastGoodErle_), static_cast<double>(outputs_[kCorner]),
           static_cast<double>(outputs_[kWall]), static_cast<double>(outputs_[kFree]));
    const int frame = static_cast<int>(frames_);
    if (position_ == kFree)
        afeLog("%dFinal Room Detection: Free Space\n", frame);
    else if (position_ == kWall)
        afeLog("%dFinal Room Detection: Wall\n", frame);
    else
        afeLog("%dFinal Room Detection: Corner\n", frame);
}

}  // namespace voxdsp
