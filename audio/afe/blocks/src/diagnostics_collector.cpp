/*
 * Gathers two independent sets of statistics, one per utterance and one per voice call, and copies
 * them out on request. Utterance frames arrive through recordUtteranceFrame: outside an utterance
 * they feed a running ERLE average, and between beginAfeDiagnostics and endAfeDiagnostics they
 * fill one slot per selected beam. Those steps run under utteranceLock_. Call statistics start
 * with beginVoipDiagnostics, build up from transmit, receive and playback frames, and are cleared
 * once fillVoipDiagData has reported them; that half takes no lock, so callers must keep its calls
 * from overlapping.
 */
#include "voxdsp/diagnostics_collector.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
constexpr float kClipLevel = 0.5f;
constexpr float kSingleTalk = 0.97f;
// Each bypass flag sets a pair of bits, and the four pairs do not overlap.
constexpr int32_t kTxAgcBits = 0x03, kRxAgcBits = 0x0C, kTxNrBits = 0x30, kRxNrBits = 0xC0;

float percentAbove(const float *samples, int32_t count) {
    if (samples == nullptr || count <= 0) return 0.0f;
    int32_t above = 0;
    // Only magnitudes strictly above the level count, so 4 such samples out of 160 give 2.5
    // percent.
    for (int32_t i = 0; i < count; ++i) above += std::fabs(samples[i]) > kClipLevel ? 1 : 0;
    return 100.0f * static_cast<float>(above) / static_cast<float>(count);
}
}  // namespace

DiagnosticsCollector::DiagnosticsCollector(int32_t numBeams) : numBeams_(numBeams) {
    clearUtterance();
    clearStates();
    clearCall();
    // Set here and not in clearCall, so it survives until the first call has been reported.
    firstCallAfterBoot_ = true;
}

// Takes no lock itself: beginAfeDiagnostics calls it with the mutex held, and locking a std::mutex
// twice from one thread is undefined.
void DiagnosticsCollector::clearUtterance() {
    inUtterance_ = firstUtteranceFrame_ = false;
    currentBeam_ = previousBeam_ = 100;
    beamChanges_ = runLength_ = 0;
    std::fill(std::begin(selectedBeam_), std::end(selectedBeam_), kDiagUnknown);
    std::fill(std::begin(residency_), std::end(residency_), kDiagUnknown);
    mergeStats_ = false;
    std::fill(std::begin(dominantSwitches_), std::end(dominantSwitches_), 0);
    dominantIndex_ = kDiagUnknown;
    for (auto &slot : weightSums_) std::fill(std::begin(slot), std::end(slot), 0.0f);
    snrTaken_ = false;
    snrAtWakeWord_ = aecDivergence_ = 0;
    averageErle_ = kDiagUnknown;
}

// The states set from the control side, the running ERLE average of the
// time before the utterance and the values the front end provides survive
// the start of an utterance: the first utterance frame reads the average.
void DiagnosticsCollector::clearStates() {
    music_ = tts_ = alarmTimer_ = 0;
    speakerVolume_ = 0;
    erleCount_ = 0;
    erleSum_ = 0.0;
    erleAverage_ = kDiagUnknown;
    roomDetection_ = roomConfidence_ = micDecayNumMics_ = kDiagUnknown;
    micDecayMaxGain_ = static_cast<float>(kDiagUnknown);
}

void DiagnosticsCollector::beginAfeDiagnostics() {
    std::lock_guard<std::mutex> lock(utteranceLock_);
    clearUtterance();
    started_ = true;
}

void DiagnosticsCollector::endAfeDiagnostics() {
    std::lock_guard<std::mutex> lock(utteranceLock_);
    // The collected values stay in place, so they can still be read after the utterance ends.
    started_ = false;
}

bool DiagnosticsCollector::started() const {
    std::lock_guard<std::mutex> lock(utteranceLock_);
    return started_;
}

void DiagnosticsCollector::setTtsState(int32_t tts) {
    // Ignored during an utterance, so the report shows the state from when it began.
    if (!started_) tts_ = static_cast<uint8_t>(tts);
}

void DiagnosticsCollector::recordUtteranceFrame(float a, float b, int32_t beam, bool divergence, float erle,
                                                int32_t flags, const float weights[3]) {
    std::lock_guard<std::mutex> lock(utteranceLock_);
    // The first frame after the start sets the current beam, so it counts towards that beam and
    // not as a beam change.
    if (started_ && !inUtterance_) {
        inUtterance_ = true;
        firstUtteranceFrame_ = true;
        currentBeam_ = beam;
        // Bits 8 to 15 of flags turn on merge statistics for the whole utterance; the low byte
        // controls the ERLE average below. A value of 0x0100 therefore enables only the former.
        mergeStats_ = ((flags >> 8) & 0xFF) != 0;
    }
    if (!started_) {
        if ((flags & 0xFF) != 0) {
            erleSum_ += erle;
            // The average is renewed once per full block of kErleFrames values and cut to an
            // integer. Until a block is complete the previous average stays valid.
            if (++erleCount_ == kErleFrames) {
                erleAverage_ = static_cast<int32_t>(erleSum_ / kErleFrames);
                erleSum_ = 0.0;
                erleCount_ = 0;
            }
        } else {
            // A frame without the flag breaks the block, and the average becomes unknown.
            erleSum_ = 0.0;
            erleCount_ = 0;
            erleAverage_ = kDiagUnknown;
        }
        inUtterance_ = false;
        return;
    }
    if (firstUtteranceFrame_) {
        firstUtteranceFrame_ = false;
        snrTaken_ = true;
        // SNR in dB, cut towards zero: a = 200 and b = 10 give 13.01, stored as 13. A power that
        // is not positive gives 0, since the logarithm would have no usable result.
        snrAtWakeWord_ = a > 0.0f && b > 0.0f ? static_cast<int32_t>(10.0f * std::log10(a / b)) : 0;
        averageErle_ = erleAverage_;
    }
    if (beam == currentBeam_) {
        if (mergeStats_ && weights != nullptr) {
            const int32_t index = static_cast<int32_t>(std::max_element(weights, weights + 3) - weights);
            // A switch needs a known earlier index within the same beam, which is why the index is
            // set to unknown when the beam changes.
            if (dominantIndex_ != kDiagUnknown && index != dominantIndex_ && beamChanges_ < kDiagBeamSlots)
                ++dominantSwitches_[beamChanges_];
            dominantIndex_ = index;
        }
        ++runLength_;
    } else {
        // beamChanges_ doubles as the slot index. Once the slots are used up, changes are still
        // counted but no longer stored.
        if (beamChanges_ < kDiagBeamSlots) {
            selectedBeam_[beamChanges_] = currentBeam_;
            residency_[beamChanges_] = runLength_;
            dominantIndex_ = kDiagUnknown;
        }
        runLength_ = 0;
        previousBeam_ = currentBeam_;
        currentBeam_ = beam;
        ++beamChanges_;
    }
    // Runs after the beam logic, so the weights of a frame that changes beam go to the new beam's
    // slot.
    if (mergeStats_ && weights != nullptr && beamChanges_ < kDiagBeamSlots)
        for (int32_t i = 0; i < 3; ++i) weightSums_[beamChanges_][i] += weights[i];
    if (divergence) ++aecDivergence_;
}

void DiagnosticsCollector::fillAfeDiagData(AfeDiagValues *out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> lock(utteranceLock_);
    out->snrAtWakeWord = snrAtWakeWord_;
    out->music = music_;
    out->tts = tts_;
    out->alarmTimer = alarmTimer_;
    out->speakerVolume = speakerVolume_;
    out->beamChangeCount = beamChanges_;
    out->aecDivergenceCount = aecDivergence_;
    out->averageErle = averageErle_;
    out->roomDetection = roomDetection_;
    out->roomDetectionConfidence = roomConfidence_;
    out->micDecayNumMics = micDecayNumMics_;
    out->micDecayMaxGain = static_cast<int32_t>(std::round(micDecayMaxGain_ * 100.0f));
    // Writes the beam still running into its slot without advancing beamChanges_. The report can
    // therefore be taken in mid-utterance, and later frames or reports overwrite the slot.
    if (beamChanges_ < kDiagBeamSlots) {
        selectedBeam_[beamChanges_] = currentBeam_;
        residency_[beamChanges_] = runLength_;
    }
    for (int32_t s = 0; s < kDiagBeamSlots; ++s) {
        out->selectedBeam[s] = static_cast<int16_t>(selectedBeam_[s]);
        // Residency is reported as half the frame count, so 101 becomes 50. The unknown marker is
        // tested first so that it is not halved.
        out->selectedBeamResidency[s] =
            static_cast<int16_t>(residency_[s] == kDiagUnknown ? kDiagUnknown : residency_[s] / 2);
        if (!mergeStats_) {
            out->dominantBeamSwitches[s] = static_cast<int16_t>(kDiagUnknown);
            for (float &w : out->mergedBeamWeights[s]) w = static_cast<float>(kDiagUnknown);
            continue;
        }
        out->dominantBeamSwitches[s] = static_cast<int16_t>(residency_[s] == kDiagUnknown ? 0 : dominantSwitches_[s]);
        // The sums become a mean weight per frame; a slot with no counted frames divides by 1.
        const float frames = residency_[s] > 0 ? static_cast<float>(residency_[s]) : 1.0f;
        for (int32_t i = 0; i < 3; ++i) out->mergedBeamWeights[s][i] = weightSums_[s][i] / frames;
    }
}

// --- Calls ----------------------------------------------------------------

void DiagnosticsCollector::clearCall() {
    // Frame durations are not cleared, because the first frame of the next call in each direction
    // sets them again. Until then the frame counts they are multiplied by are 0.
    hasData_ = false;
    txSeen_ = rxSeen_ = false;
    runs_.clear();
    runFrames_ = 0;
    runState_ = -1;
    runErle_ = Sum();
    nearEnd_ = farEnd_ = txSnr_ = rxSnr_ = Sum();
    micClipSum_ = playbackClipSum_ = 0.0;
    micClipFrames_ = playbackClipFrames_ = 0;
    rxFrames_ = singleTalkFrames_ = 0;
    flags_ = 0;
}

void DiagnosticsCollector::beginVoipDiagnostics() {
    clearCall();
    voipEnabled_ = true;
}

void DiagnosticsCollector::closeVolumeRun() {
    // A negative state means no run is open. The caller must set runState_ afterwards, as both
    // callers do, or the same run would be stored twice.
    if (runState_ < 0) return;
    // Averages the ERLE as a linear ratio and converts afterwards, so a mean of 100 is reported as
    // 20 dB. Too few values give kVoipNoValue.
    const int32_t erle = runErle_.count > kMinimumValues
                             ? static_cast<int32_t>(10.0 * std::log10(runErle_.sum / runErle_.count))
                             : kVoipNoValue;
    runs_.push_back({runState_, runFrames_, erle});
    afeLog("VoIP Diagnostics: Volume states: %d lasts for %d frames \n", runState_, runFrames_);
}

void DiagnosticsCollector::recordVoipTx(const VoipTxFrame &frame) {
    if (!voipEnabled_ || !frame.valid) return;
    hasData_ = true;
    if (!txSeen_) {
        txSeen_ = true;
        txRate_ = frame.sampleRate;
        // Taken from the first frame and used for the whole call: 160 samples at 16000 Hz are 0.01
        // s. A missing rate gives 0 instead of a division by zero.
        txFrameSeconds_ = frame.sampleRate > 0 ? static_cast<float>(frame.frameLength) / frame.sampleRate : 0.0f;
        afeLog("VoIP Diagnostics: sample rate: %d framelength in sec %2.5f  \n", txRate_,
               static_cast<double>(txFrameSeconds_));
    }
    if (frame.volume != runState_) {
        // The old run must be stored before its state, length and ERLE sum are overwritten.
        closeVolumeRun();
        runState_ = frame.volume;
        runFrames_ = 1;
        runErle_ = Sum();
    } else {
        ++runFrames_;
    }
    // Sums one percentage per frame, so frames weigh the same whatever their length.
    micClipSum_ += percentAbove(frame.mic, frame.micSamples);
    ++micClipFrames_;
    nearEnd_.add(frame.nearEndSnr);
    txSnr_.add(frame.txSnrAfterNr);
    runErle_.add(frame.erle);
    // The bits are only ever set during a call, so a single bypassed frame marks all of it.
    if (frame.txAgcBypass) flags_ |= kTxAgcBits;
    if (frame.txNrBypass) flags_ |= kTxNrBits;
    if (frame.doubleTalk > kSingleTalk) ++singleTalkFrames_;
}

void DiagnosticsCollector::recordVoipRx(const VoipRxFrame &frame) {
    if (!voipEnabled_ || !frame.valid) return;
    hasData_ = true;
    if (!rxSeen_) {
        rxSeen_ = true;
        rxRate_ = frame.sampleRate;
        rxFrameSeconds_ = frame.sampleRate > 0 ? static_cast<float>(frame.frameLength) / frame.sampleRate : 0.0f;
    }
    ++rxFrames_;
    farEnd_.add(frame.farEndSnr);
    rxSnr_.add(frame.rxSnrAfterNr);
    if (frame.rxAgcBypass) flags_ |= kRxAgcBits;
    if (frame.rxNrBypass) flags_ |= kRxNrBits;
}

void DiagnosticsCollector::recordVoipPlayback(bool valid, const float *samples, int32_t count) {
    if (!voipEnabled_ || !valid) return;
    hasData_ = true;
    playbackClipSum_ += percentAbove(samples, count);
    ++playbackClipFrames_;
}

int DiagnosticsCollector::fillVoipDiagData(VoipDiagValues *out) {
    // With nothing recorded the result is 0 and the caller's structure is left as it was.
    if (out == nullptr || !hasData_) return 0;
    // Closes the open run so that the last volume is part of the report, and the -1 keeps it from
    // being closed again.
    closeVolumeRun();
    runState_ = -1;
    *out = VoipDiagValues();
    out->volumeErle = kVoipNoValue;
    if (!runs_.empty()) {
        // Only the last volume run is reported. Its length is cut to whole seconds: 1234 frames of
        // 0.01 s give 12.
        const VolumeRun &last = runs_.back();
        out->volume = last.state;
        out->volumeDuration = static_cast<int32_t>(txFrameSeconds_ * static_cast<float>(last.frames));
        out->volumeErle = last.erle;
    }
    out->callDuration = static_cast<int32_t>(static_cast<float>(rxFrames_) * rxFrameSeconds_);
    out->nearEndSnr = nearEnd_.average();
    out->farEndSnr = farEnd_.average();
    out->txSnrAfterNr = txSnr_.average();
    out->rxSnrAfterNr = rxSnr_.average();
    // The mean percentage is scaled by 1000 to keep its fraction in an integer, so 2.5 percent is
    // reported as 2500.
    out->micClipping =
        micClipFrames_ > kMinimumValues ? static_cast<int32_t>(micClipSum_ / micClipFrames_ * 1000.0) : 0;
    out->playbackClipping =
        playbackClipFrames_ > kMinimumValues ? static_cast<int32_t>(playbackClipSum_ / playbackClipFrames_ * 1000.0)
                                             : 0;
    out->bypassFlags = flags_;
    out->firstCallAfterBoot = firstCallAfterBoot_ ? 1 : 0;
    out->singleTalkDuration = static_cast<int32_t>(static_cast<float>(singleTalkFrames_) * txFrameSeconds_);
    // Clearing comes after all values are copied. A second request then returns 0 until new frames
    // arrive.
    clearCall();
    firstCallAfterBoot_ = false;
    return 1;
}

}  // namespace voxdsp
