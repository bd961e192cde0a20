/*
 * Runs two equalisers on biquad cascades: one with user-set band levels, the other boosting
 * speech. A band level goes from setEq into atomics, and applyLevels later moves it into the
 * filter definitions that process uses. The optional gain stage takes another path: each new level
 * or volume index recalculates its attenuation at once. When a centre channel is available, the
 * speech block measures its energy per frame and filters either the centre or the left and right
 * channels.
 */
#include "voxdsp/user_eq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kGainStageAlpha = 0.96f;
constexpr int32_t kHeadroomEntries = 31;
constexpr float kCentreEnergyThreshold = 1.1754944e-38f;
constexpr int32_t kSameStorageFloats = 32;

// Sets of four sections: every biquad of the record gets a section.
int32_t setsFor(uint32_t biquads) { return static_cast<int32_t>((biquads + kSectionsPerSet - 1) / kSectionsPerSet); }

}  // namespace

UserEQGainBlock::UserEQGainBlock(const ConfUserEQ &r)
    : cascade_(r.frameLength, r.numChannels, setsFor(r.numBiquads), static_cast<float>(r.samplingRate), r.definitions,
               static_cast<int32_t>(r.numBiquads), r.commonCoefficients),
      numBiquads_(static_cast<int32_t>(r.numBiquads)),
      numBands_(static_cast<int32_t>(r.numBands)),
      gainScaling_(r.biquadGainScaling),
      levelRangeMin_(r.levelRangeMin),
      levelRangeMax_(r.levelRangeMax),
      levelDefaultStep_(r.levelDefaultStep),
      bandChanged_(new std::atomic<uint8_t>[static_cast<size_t>(std::max(numBands_, 0))]),
      bandLevel_(new std::atomic<int32_t>[static_cast<size_t>(std::max(numBands_, 0))]) {
    bypass = r.bypass;
    if (r.performGainAdjustment) {
        gainStage_.reset(new SmoothedGain(r.numChannels, r.frameLength, false, kGainStageAlpha));
        headroomCurve_.assign(r.headroomCurve, r.headroomCurve + kHeadroomEntries);
    }
    // A band's biquads follow those of the bands before it; a record whose
    // counts run past its biquads gets the biquads it has.
    int32_t next = 0;
    for (int32_t b = 0; b < numBands_; ++b) {
        // Before C++20, atomics made by new[] have no defined value, so both are set before the
        // first load.
        bandChanged_[b] = 0;
        bandLevel_[b] = 0;
        const int32_t asked = b < static_cast<int32_t>(r.numBiquadsPerBand.size()) ? r.numBiquadsPerBand[b] : 0;
        // With 5 biquads and bands asking for 3 and 4, the first band gets 0 to 2 and the second
        // gets 3 and 4. A negative request counts as 0.
        const int32_t count = std::max(std::min(asked, numBiquads_ - next), 0);
        if (count != asked)
            afeLog("UserEQ: band %d asks for %d biquads, %d of %d are left\n", b, asked, count, numBiquads_ - next);
        firstBiquad_.push_back(next);
        biquadsPerBand_.push_back(count);
        next += count;
    }
    if (static_cast<int32_t>(gainScaling_.size()) < numBiquads_) {
        afeLog("UserEQ: %d gain scalings for %d biquads, the rest scale by 1\n", static_cast<int>(gainScaling_.size()),
               numBiquads_);
        gainScaling_.resize(static_cast<size_t>(std::max(numBiquads_, 0)), 1.0f);
    }
}

void UserEQGainBlock::setBandGains(int32_t band, bool logged) {
    const int32_t level = bandLevel_[band].load();
    for (int32_t k = 0; k < biquadsPerBand_[band]; ++k) {
        const int32_t j = firstBiquad_[band] + k;
        // Level 6 with a scaling of 0.5 gives this biquad 3 dB.
        const float gain = static_cast<float>(level) * gainScaling_[j];
        cascade_.definition(j, 0).gain = gain;
        cascade_.redesignBiquad(j, 0);
        if (logged) afeLog("Biquad%d, GaindB: %0.2f\n", j, static_cast<double>(gain));
    }
}

// Zeroing touches the filters but not bandLevel_, so a later call with false can restore every
// band.
void UserEQGainBlock::setAllGains(bool zero) {
    for (int32_t b = 0; b < numBands_; ++b) {
        if (!zero) {
            setBandGains(b, false);
            continue;
        }
        for (int32_t k = 0; k < biquadsPerBand_[b]; ++k) {
            const int32_t j = firstBiquad_[b] + k;
            cascade_.definition(j, 0).gain = 0.0f;
            cascade_.redesignBiquad(j, 0);
        }
    }
}

void UserEQGainBlock::applyLevels(bool goFlat) {
    if (!goFlat) {
        for (int32_t b = 0; b < numBands_; ++b) {
            // The flag is cleared before the level is loaded. A level that setEq stores in between
            // sets the flag again, so the next call picks it up.
            if (bandChanged_[b].exchange(0) == 0) continue;
            setBandGains(b, true);
        }
    }
    // A full pass runs only when the state flips. Leaving flat needs it because bands without a
    // new level were zeroed too.
    if (goFlat != flat_) setAllGains(goFlat);
    flat_ = goFlat;
}

void UserEQGainBlock::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        copyFrame(input, output);
        return;
    }
    cascade_.process(input, output);
    // Works in place on the cascade's output. While flat it is skipped, since the adjustment comes
    // from band levels that the filters do not hold then.
    if (gainStage_ && !flat_) gainStage_->process(output, output);
}

void UserEQGainBlock::reset() {
    // The filters' memory clears too, so a non-finite sample cannot stay in it.
    cascade_.reset();
    if (gainStage_) gainStage_->reset();
}

int UserEQGainBlock::setEq(int32_t band, int32_t level) {
    afeLog("%s: Band: %d, Level: %d\n", "setEq", band, level);
    if (band < 0 || band >= numBands_) {
        afeLog("UserEQ: no band %d of %d\n", band, numBands_);
        return -1;
    }
    // The level is stored before the flag, so a reader that sees the flag also finds the new
    // level.
    bandLevel_[band] = level;
    bandChanged_[band] = 1;
    doGainAdjustment(volumeIndex_.load());
    return 0;
}

void UserEQGainBlock::setVolumeIndex(int32_t index) {
    volumeIndex_ = index;
    doGainAdjustment(index);
}

void UserEQGainBlock::doGainAdjustment(int32_t index) {
    // Without a gain stage the constructor leaves headroomCurve_ unfilled, so this return also
    // guards the lookup below.
    if (!gainStage_) return;
    // Maps indexes 0 to 100 onto entries 0 to 30: 10 gives 3.5, cut to 3. Indexes beyond either
    // end use the end entry.
    const int32_t entry = std::min(std::max(static_cast<int32_t>(index * 0.3f + 0.5f), 0), kHeadroomEntries - 1);
    const float headroom = std::fabs(headroomCurve_[entry]);
    float largest = 0.0f;
    for (int32_t b = 0; b < numBands_; ++b)
        largest = b == 0 ? static_cast<float>(bandLevel_[b]) : std::max(largest, static_cast<float>(bandLevel_[b]));
    // A largest level of 6 against a headroom of 4 gives -2 dB. The result is never positive, so
    // the stage is only asked to attenuate.
    const float adjustment = largest > headroom ? headroom - largest : 0.0f;
    gainAdjustmentDb_ = adjustment;
    gainStage_->setGainDb(adjustment);
    afeLog("%s: Volume Idx: %d Gain Adj: %f, Headroom: %f Max Band Gain: %f\n", "doGainAdjustment", index,
           static_cast<double>(adjustment), static_cast<double>(headroom), static_cast<double>(largest));
}

SpeechEnhancement::SpeechEnhancement(const SpeechEnhancementConfig &r)
    : left_(r.m_spchEnhnLeftChannelIdx),
      right_(r.m_spchEnhnRightChannelIdx),
      centre_(r.m_spchEnhnCenterChannelIdx),
      leftRightBoostDb_(r.m_spchEnhnLeftRightContentBoost_dB),
      centreBoostDb_(r.m_spchEnhnCtrContentBoost_dB),
      centreAvailable_(r.m_centerChannelAvailable),
      numChannels_(r.m_numChannels),
      eq_(r.defaultEq) {
    eq_.bypass = false;
    // Starts as if the centre were active; process switches over if it turns out silent. useCentre
    // changes only three channels, so the others keep the bypass set here.
    if (centreAvailable_) {
        centreActive_ = true;
        for (int32_t c = 0; c < numChannels_; ++c) eq_.setChannelBypass(c, static_cast<uint32_t>(c) != centre_);
        setGainBoost(centreBoostDb_);
    } else {
        centreActive_ = false;
        for (int32_t c = 0; c < numChannels_; ++c) eq_.setChannelBypass(c, false);
        setGainBoost(leftRightBoostDb_);
    }
}

// The first two biquads get opposite gains: a boost of 6 sets them to 6 dB and -6 dB.
void SpeechEnhancement::setGainBoost(float db) {
    const int32_t biquads = eq_.cascade().numBiquads();
    if (biquads >= 1) {
        eq_.cascade().definition(0, 0).gain = db;
        eq_.cascade().redesignBiquad(0, 0);
    }
    if (biquads >= 2) {
        eq_.cascade().definition(1, 0).gain = -db;
        eq_.cascade().redesignBiquad(1, 0);
    }
    afeLog("\nSpchEnhn: Gain boost set to %f \n", static_cast<double>(db));
}

void SpeechEnhancement::useCentre(bool centre) {
    centreActive_ = centre;
    eq_.setChannelBypass(static_cast<int32_t>(centre_), !centre);
    eq_.setChannelBypass(static_cast<int32_t>(left_), centre);
    eq_.setChannelBypass(static_cast<int32_t>(right_), centre);
    setGainBoost(centre ? centreBoostDb_ : leftRightBoostDb_);
}

void SpeechEnhancement::process(const Frame<float> &input, Frame<float> &output) {
    if (bypass) {
        const bool same = std::abs(output.data - input.data) < kSameStorageFloats;
        if (!same) copyFrame(input, output);
        return;
    }
    if (centreAvailable_) {
        float energy = 0.0f;
        // An interleaved or empty frame, or a centre index outside the frame, leaves the energy at
        // 0 and so counts as an inactive centre.
        if (input.interleaved == 0 && input.length > 0 && static_cast<int32_t>(centre_) < input.channels) {
            const float *x = input.data + centre_ * input.capacity;
            for (int32_t i = 0; i < std::min(input.length, input.capacity); ++i) energy += x[i] * x[i];
        }
        // Filters are redesigned only on a change of state, before this frame is filtered. A NaN
        // energy fails both comparisons and keeps the current routing.
        if (!centreActive_ && energy > kCentreEnergyThreshold) {
            afeLog("SpchEnhn: Center Channel Active");
            useCentre(true);
        } else if (centreActive_ && energy <= kCentreEnergyThreshold) {
            afeLog("SpchEnhn: Center Channel Inactive!!");
            useCentre(false);
        }
    }
    eq_.process(input, output);
}

}  // namespace voxdsp
