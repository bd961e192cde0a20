// Noise-dependent volume control: measures the ambient noise in a band of
// the microphone sub-band frame and proposes the speaker volume whose level
// best matches the user's level plus a noise-dependent gain. It applies no
// gain itself, and reports its use through diagnostics.
#ifndef VOXDSP_NDVC_H
#define VOXDSP_NDVC_H

#include <cstdint>
#include <functional>
#include <vector>

#include "voxdsp/conf_levelling.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {

// One record serves the four events: eventID tells which one it carries, and the prefixes
// enabled_, volChange_ and period_ group the fields. The noise maxima start at -96, the same low
// value as rawLevel_, so the first louder reading replaces them.
struct NdvcDiagnostics {
    enum Event : int32_t { NDVC_ENABLED = 0, NDVC_DISABLED = 1, NDVC_VOLCHANGE = 2, NDVC_PERIODIC = 3 };
    int32_t eventID = NDVC_PERIODIC;
    float enabled_duration = 0, enabled_maxNoiseLevel = -96, enabled_maxNDVCGain = -96;
    long enabled_numVolChanges = 0, enabled_numNDVCVolChanges = 0;
    int32_t volChange_isNDVCEnabled = 0, volChange_volBefore = 0, volChange_volAfter = 0;
    float volChange_timeSinceLastNDVCVolChange = 0, volChange_noiseLevel = -96, volChange_NDVCgain = -96;
    float period_timeEnabled = 0, period_timeDisabled = 0;
    long period_numVolChangesEnabled = 0, period_numVolChangesDisabled = 0, period_numNDVCVolChanges = 0;
    float period_maxNoiseLevelEnabled = -96, period_maxNoiseLevelDisabled = -96;
    int32_t period_maxNDVCGain = 0;
};

// The class holds no lock or atomic, so process, the setters and the callback registration must be
// serialised by the caller.
class VOXDSP_API Ndvc {
public:
    // The values 0 to 3 match the four entries of tables_, so a new table needs both a value here
    // and a larger array.
    enum Table : int32_t { kVoip = 0, kMusic = 1, kTts = 2, kDefault = 3 };
    using MetricsCallback = std::function<void()>;

    Ndvc(const ConfNDVC &config, int32_t hop, int32_t samplingRate, int32_t bins, int32_t microphones);

    void setBypass(bool flag);
    void setVolume(int32_t volume);
    int32_t setMaxVolume(int32_t request, int32_t range);
    void setVolumeTable(int32_t id);
    // One microphone frame; volume −1 means "no change".
    void process(const SBFrame &microphones, int32_t *volume, float *gainDb);
    void restart();
    // The callback takes no arguments, so its receiver has to read the details from the record.
    // The caller owns that record and must keep it alive while it is registered.
    int registerMetricsCallback(MetricsCallback callback, NdvcDiagnostics *record);
    void unregisterMetricsCallback();

    bool freeze = false;
    float noiseLevel() const { return noise_; }
    float referenceLevel() const { return reference_; }
    float gain() const { return gain_; }
    // An index on the coarse scale of indexOf, to be converted with volumeOf before use as a
    // volume.
    int32_t ndvcIndex() const { return ndvcIndex_; }
    int32_t targetIndex() const { return target_; }
    const NdvcDiagnostics &diagnostics() const { return diag_; }
    float voipFarEndSNRThresh, voipFarEndPauseMaxDuration;

private:
    // Rounds to the nearest of 31 steps for volumes 0 to 100: 49, 50 and 51 all give 15, while 52
    // gives 16. The "no change" value -1 gives 0 as volume 0 does, so test for it before
    // converting.
    static int32_t indexOf(int32_t volume) { return static_cast<int32_t>(0.3 * volume + 0.5); }
    // Index 15 gives 50 and index 30 gives 100. Index to volume and back is exact, but volume 51
    // comes back as 50.
    static int32_t volumeOf(int32_t index) { return static_cast<int32_t>(3.3333333 * index + 0.5); }
    int32_t frames(double seconds) const;
    float coefficient(float seconds) const;
    float level(int32_t index) const;
    // Ends once sinceStart_ reaches initialFrames_; a length of zero means there is no initial
    // period.
    bool initialPeriod() const { return sinceStart_ < initialFrames_; }
    void estimateNoise(const SBFrame &microphones);
    void computeTargetIndex();
    void decide(int32_t *volume, float *gainDb);
    void updateMetrics();
    int report();
    void dump(const NdvcDiagnostics &d) const;
    void clearEnabledStatistics();
    void clearPeriod();

    ConfNDVC config_;
    int32_t hop_, rate_, bins_, microphones_;
    float frameSeconds_;
    int32_t minIdx_, maxIdx_, boostIdx_, firstBin_, endBin_;
    float attack_, release_, shortAttack_;
    int32_t attackHoldFrames_, volumeHoldFrames_, hysteresisFrames_, initialFrames_, reportFrames_, periodFrames_;
    std::vector<float> tables_[4];
    int32_t table_ = kMusic;
    int32_t user_ = 0;
    float userLevel_ = 0;
    int32_t ndvcIndex_ = 0;
    float ndvcLevel_ = 0;
    int32_t target_ = 0;
    float targetLevel_ = 0;
    float noise_, smoothed_, rawLevel_ = -96;
    float reference_;
    float gain_ = 0;
    float sensitivity_ = 0, effectiveSensitivity_ = 0;
    int32_t attackRun_ = 0, hold_ = 0, stepSign_ = 0, sinceStart_ = 0;
    bool bypass_ = false, referenceChanged_ = false, tableChanged_ = false, bypassPending_ = false;
    bool userBelowMin_ = false, userAboveMax_ = false;
    int32_t volumeTimer_ = 0;
    int32_t periodCount_ = 0;
    NdvcDiagnostics diag_;
    // Calling an empty std::function throws, so test it before the call.
    MetricsCallback callback_;
    NdvcDiagnostics *record_ = nullptr;
};

}  // namespace voxdsp

#endif
