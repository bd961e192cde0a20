/*
 * Evens out the loudness of audio frames with a leveller followed by a limiter, tuned to content
 * type, volume and speech output. The constructor sets defaults and applies an optional record;
 * setSpeaker then decides whether levelling is active and loads the matching profile. process
 * either runs both stages or, in bypass, only delays the signal by their combined latency. Changes
 * to mode or record affect the tuning only at the next setSpeaker call.
 */
#include "voxdsp/avl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "voxdsp/afe_block.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace AutomaticVolumeLeveling {
namespace {

// The "Bypass AVL" value is shared by every AVL of the process: a block
// built without a record takes the last configured one.
bool sharedBypass = false;

constexpr int32_t kLoudnessHighPassHz = 60;
constexpr float kLimiterReleaseMs = 180.0f;
constexpr int32_t kMaxVolIndex = 84, kMinVolIndex = 16;
constexpr int32_t kVideoContent = 2, kFbContent = 3;
constexpr float kFloorDb = -96.0f;
constexpr float kTtsDownThreshold = -7.0f;
// tune picks one of these two for the level measurement: kFilterA for music, kFilterB for video,
// FB and speech output.
constexpr Rudodudir::Section kFilterA = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
constexpr Rudodudir::Section kFilterB = {-1.9907441f, 0.99078667f, 0.99538267f, -1.9907653f, 0.99538267f};

// Defaults per class FB, video, music.
constexpr float kAttack[kClasses] = {0.05f, 2.0f, 0.5f};
constexpr float kRelease[kClasses] = {0.1f, 2.0f, 10.0f};
constexpr float kDownRatio[kClasses] = {2.0f, 2.0f, 1.0f};
constexpr float kDownThreshold[kClasses] = {-7.0f, -7.0f, 0.0f};
constexpr float kUpRatio[kClasses] = {34.0f, 4.0f, 2.0f};
constexpr float kUpThreshold[kClasses] = {-11.0f, -11.0f, -10.0f};
constexpr float kGateRatio[kClasses] = {0.4f, 0.7f, 0.55f};
constexpr float kGateThreshold[kClasses] = {-28.0f, -28.0f, -55.0f};

// Zero and negative settings count as not set and take the class default.
float positiveOr(float value, float fallback) { return value > 0.0f ? value : fallback; }
// Here 0 is a valid setting; only a positive threshold falls back to the default.
float negativeOr(float value, float fallback) { return value > 0.0f ? fallback : value; }
const char *yesNo(bool flag) { return flag ? "Yes" : "No"; }
const char *trueFalse(bool flag) { return flag ? "true" : "false"; }

// A missing table or an index outside it yields 0, which setSpeaker treats as no attenuation.
int32_t tableValue(const AlignedBuffer *table, int32_t index) {
    if (table == nullptr || table->data == nullptr || index < 0 || index >= table->count) return 0;
    return table->ints()[index];
}

}  // namespace

// Keeps the two volume tables by pointer without owning them, so they must outlive this object.
// Defaults are loaded before the record is applied, which lets a null record leave a complete set
// of profiles.
Leveller::Leveller(const Config *config, int32_t numChannels, int32_t frameLength, int32_t samplingRate,
                   const AlignedBuffer *defaultTable, const AlignedBuffer *ttsTable)
    : numChannels_(std::min(std::max(numChannels, 0), Rudodudir::kMaxChannels)),
      frameLength_(std::max(frameLength, 0)),
      samplingRate_(samplingRate),
      delay_(static_cast<size_t>(Rudodudir::kMaxChannels * kMaxLatency), 0.0f),
      leveller_(numChannels_, frameLength_, samplingRate),
      fbl_(numChannels_, frameLength_, samplingRate, 0),
      work_(numChannels_, frameLength_),
      defaultTable_(defaultTable),
      ttsTable_(ttsTable) {
    afeLog("AutomaticVolumeLeveling()\n");
    for (int32_t k = 0; k < kClasses; ++k)
        profiles_[k] = {kAttack[k],  kRelease[k],     kDownRatio[k], kDownThreshold[k],
                        kUpRatio[k], kUpThreshold[k], kGateRatio[k], kGateThreshold[k]};
    reset();
    if (config != nullptr) applyConfig(*config);
    afeLog("AVL setting, AVL Bypass: %d\n", sharedBypass ? 1 : 0);
    // Read after applyConfig, so a record passed to this constructor decides its own bypass as
    // well.
    bypass = sharedBypass;
    afeLog("Rudodudir setting, loudness HPF freq: %d\n", kLoudnessHighPassHz);
    leveller_.setLoudnessHighPass(kLoudnessHighPassHz);
    afeLog("AVL setting m_fbl, thresh: %f release: %f\n", 0.0, static_cast<double>(kLimiterReleaseMs));
    // The limiter takes linear values: 1.0 is the 0 dB shown in the log line, as is the input gain
    // below.
    fbl_.setThreshold(1.0f);
    fbl_.setReleaseTime(kLimiterReleaseMs);
    afeLog("AVL setting m_fbl, LimInpVol: %f\n", 0.0);
    fbl_.setInputGain(1.0f);
    fbl_.setBypass(bypassLimiter);
    buildStateRecord();
}

Leveller::~Leveller() { freeJsonTree(state_); }

// Stores the settings with invalid ones replaced by class defaults. It changes the shared bypass
// but not this object's own flag, and the profiles reach the leveller only through tune.
void Leveller::applyConfig(const Config &c) {
    sharedBypass = c.bypass;
    bypassLimiter = c.bypassLimiter;
    fbl_.setBypass(bypassLimiter);
    enableForTTS_ = c.enableForTTS;
    gainOffsetDb_ = c.gainOffsetdB;
    for (int32_t k = 0; k < kClasses; ++k) {
        Profile &p = profiles_[k];
        p.attack = positiveOr(c.attackTime[k], kAttack[k]);
        p.release = positiveOr(c.releaseTime[k], kRelease[k]);
        p.downRatio = positiveOr(c.downCompRatio[k], kDownRatio[k]);
        p.downThreshold = negativeOr(c.downCompThresh[k], kDownThreshold[k]);
        p.upRatio = positiveOr(c.upCompRatio[k], kUpRatio[k]);
        p.upThreshold = negativeOr(c.upCompThresh[k], kUpThreshold[k]);
        p.gateRatio = positiveOr(c.nzGateRatio[k], kGateRatio[k]);
        p.gateThreshold = negativeOr(c.nzGateThresh[k], kGateThreshold[k]);
        const AlignedBuffer &table = c.maxGain[k];
        // The gains are copied, so the record need not stay alive; a null table becomes an empty
        // one and gives 0 dB later.
        maxGain_[k].assign(table.floats(), table.floats() + (table.data != nullptr ? table.count : 0));
    }
}

// Loads one complete profile, so that nothing from the previously active class remains in the
// leveller.
void Leveller::tune(const Profile &p, float maxGainDb, bool filterB) {
    leveller_.setAttackTime(p.attack);
    leveller_.setReleaseTime(p.release);
    leveller_.setCompressionThreshold(p.downThreshold);
    leveller_.setCompressionRatio(p.downRatio);
    leveller_.setBoostThreshold(p.upThreshold);
    leveller_.setBoostRatio(p.upRatio);
    leveller_.setExpansionThreshold(p.gateThreshold);
    leveller_.setExpansionRatio(p.gateRatio);
    leveller_.setMaxBoost(maxGainDb);
    leveller_.setFloor(kFloorDb);
    leveller_.setWeightingFilter(filterB ? kFilterB : kFilterA);
}

// Central decision for a change of volume, content, speech output or alarm. It updates the level
// offset in any case, then either holds the leveller at unity or tunes it for the active class.
void Leveller::setSpeaker(int32_t contentType, int32_t inTTS, int32_t volIndex, int32_t inAlarm) {
    inAlarm_ = inAlarm == 1;
    inTTS_ = inTTS == 1;
    volIndex_ = volIndex;
    // Maps a volume of 0 to 100 onto steps 0 to 30 with rounding: 50 gives 15 and 84 gives 25.
    deviceIndex_ = static_cast<int32_t>(volIndex * 0.3 + 0.5);
    // Positive table entries are capped at 0, so the volume only counts as attenuation. An entry
    // of -20 with a gain offset of 3 yields a level offset of 17 dB.
    volumeDb_ = std::min(tableValue(inTTS_ ? ttsTable_ : defaultTable_, deviceIndex_), 0);
    // The measured level is lifted by the attenuation the volume applies.
    const float volumeGainDb = deviceIndex_ == 0 ? 0.0f : -(static_cast<float>(volumeDb_) + gainOffsetDb_);
    leveller_.setLevelOffset(volumeGainDb);
    afeLog("setSpeaker: volIndex = %d, deviceIndex = %d, Vol_dB = %d dB, gainOffsetdB = %f \n", volIndex, deviceIndex_,
           volumeDb_, static_cast<double>(gainOffsetDb_));
    contentType_ = contentType;
    leveller_.setContentType(contentType);
    enabled_ = false;
    // Levelling needs the mode switched on, no alarm and a volume from 16 to 84, both included.
    // Video and FB content then always qualify, other content only by the music setting or as
    // permitted speech output.
    if (avlMode_ && volIndex <= kMaxVolIndex && !inAlarm_ && volIndex >= kMinVolIndex) {
        if (contentType == kVideoContent || contentType == kFbContent)
            enabled_ = true;
        else
            enabled_ = enabledForMusic || (inTTS_ && enableForTTS_);
    }
    afeLog("setSpeaker: inTTS = %s, enableForTTS = %s\n", trueFalse(inTTS_), trueFalse(enableForTTS_));
    afeLog("setSpeaker: inAlarm = %s\n", trueFalse(inAlarm_));
    afeLog("setSpeaker: contentType = %u\n", static_cast<unsigned>(contentType));
    afeLog("setSpeaker: Rudodudir = %s\n", yesNo(enabled_));
    afeLog("setSpeaker: Rudodudir Music Normalization = %s\n", yesNo(enabledForMusic));
    fbl_.limiting = enabled_;
    leveller_.holdAtUnity = !enabled_;
    // Only the weighting filter is set here; the other leveller parameters keep their last values
    // until levelling is enabled again.
    if (!enabled_) {
        leveller_.setWeightingFilter(kFilterB);
        return;
    }
    if (inTTS_) {
        // Works on a copy, so the stored video profile keeps its own threshold. Speech output uses
        // this profile for any content type, with a maximum boost of 0 dB, and an index of -1
        // shows that no gain table was consulted.
        Profile p = profiles_[kVideo];
        p.downThreshold = kTtsDownThreshold;
        maxGainIndex_ = -1;
        tune(p, 0.0f, true);
        return;
    }
    // Steps of ten volume units select the maximum gain: 16 to 25 give index 0, 26 gives 1 and 84
    // gives 6, so a table of seven values covers the enabled range.
    int32_t k = (volIndex + 4) / 10;
    k = k >= 2 ? k - 2 : 0;
    maxGainIndex_ = k;
    const int32_t cls = contentType == kVideoContent ? kVideo : contentType == kFbContent ? kFb : kMusic;
    const std::vector<float> &table = maxGain_[cls];
    if (k >= static_cast<int32_t>(table.size()))
        afeLog("AVL: maximum-gain table of class %d has %d values, index %d gives 0 dB\n", cls,
               static_cast<int>(table.size()), k);
    const float maxGainDb = k < static_cast<int32_t>(table.size()) ? table[static_cast<size_t>(k)] : 0.0f;
    tune(profiles_[cls], maxGainDb, cls != kMusic);
}

// Ends bypass for either value of mode; whether levelling runs is decided at the next setSpeaker
// call.
void Leveller::setAVLMode(bool mode) {
    avlMode_ = mode;
    bypass = false;
}

// Passes the type on without choosing a new profile, which takes a setSpeaker call.
void Leveller::setContentType(int32_t contentType) {
    contentType_ = contentType;
    leveller_.setContentType(contentType);
}

// Also sets the bypass delay, so that switching bypass does not shift the signal in time.
int32_t Leveller::getLatency() const { return fbl_.getLatency() + kLevellerLatency; }

// Clears signal history only; profiles, tables and the enabled state remain.
void Leveller::reset() {
    leveller_.reset();
    fbl_.reset();
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    position_ = 0;
}

// Expects planar frames at least as large as the configured channels and length. A frame that does
// not fit is logged and the output is left as it was.
void Leveller::process(const Frame<float> &input, Frame<float> &output) {
    if (input.interleaved != 0 || output.interleaved != 0 || input.channels < numChannels_ ||
        output.channels < numChannels_ || input.capacity < frameLength_ || output.capacity < frameLength_) {
        afeLog("AVL: frame of %d/%d channels and %d/%d samples does not fit %d channels of %d\n", input.channels,
               output.channels, input.capacity, output.capacity, numChannels_, frameLength_);
        return;
    }
    if (!bypass) {
        // The leveller's own channels: an output frame may have more than the input.
        for (int32_t c = 0; c < numChannels_; ++c)
            std::memmove(output.data + c * output.capacity, input.data + c * input.capacity,
                         static_cast<size_t>(frameLength_) * sizeof(float));
        leveller_.process(output, work_);
        fbl_.process(work_, output);
        output.length = frameLength_;
        return;
    }
    const int32_t latency = std::min(getLatency(), kMaxLatency);
    // The latency may have shrunk since the last call, so the position is brought back into the
    // ring before use.
    position_ %= latency;
    for (int32_t s = 0; s < frameLength_; ++s) {
        for (int32_t c = 0; c < numChannels_; ++c) {
            // Each slot gives up its old sample before taking the new one: with a latency of 4, a
            // sample written now comes out four samples later. The input is read before the output
            // is written, so both may be the same buffer. The channels share one position.
            float &slot = delay_[c * kMaxLatency + position_];
            const float x = input.data[c * input.capacity + s];
            output.data[c * output.capacity + s] = slot;
            slot = x;
        }
        if (++position_ == latency) position_ = 0;
    }
    output.length = frameLength_;
}

// Rebuilds the tree from the current settings and keeps ownership, so a returned pointer is valid
// only until the next call or the destruction of this object.
const JsonNode *Leveller::buildStateRecord() {
    freeJsonTree(state_);
    state_ = newJsonObject();
    cJSON_AddBoolToObject(state_, "Enabled", enabled_);
    cJSON_AddNumberToObject(state_, "ContentType", contentType_);
    cJSON_AddBoolToObject(state_, "InTTS", inTTS_);
    cJSON_AddBoolToObject(state_, "InAlarm", inAlarm_);
    cJSON_AddNumberToObject(state_, "VolIndex", volIndex_);
    cJSON_AddNumberToObject(state_, "DeviceIndex", deviceIndex_);
    cJSON_AddNumberToObject(state_, "Volume dB", volumeDb_);
    cJSON_AddNumberToObject(state_, "GainOffset dB", gainOffsetDb_);
    cJSON_AddBoolToObject(state_, "EnabledForMusic", enabledForMusic);
    return state_;
}

// The printed text belongs to the caller and is freed after copying; a failed print gives an empty
// string.
std::string Leveller::getStateText() {
    char *text = printJsonTree(buildStateRecord());
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

}  // namespace AutomaticVolumeLeveling
}  // namespace voxdsp
