// The microphone path's helpers: sizing, reference activity, delay tracking,
// the 16-bit conversion.
#include "mic_path.h"

#include <algorithm>
#include <cmath>

#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr float kClipLevel = 0.99f;
constexpr float kPcmScale = 32768.0f;
constexpr float kEnergyKeep = 0.999f;
constexpr float kEnergyAdd = 0.0009999871f;
constexpr float kPresentFloor = 1e-8f;

}  // namespace

namespace micpath {

void copyOut(const Frame<float> &work, int32_t channel, Frame<float> &target, int32_t targetChannel, int32_t offset) {
    if (targetChannel >= target.channels || offset + work.capacity > target.capacity) return;
    for (int32_t j = 0; j < work.capacity; ++j) target.at(targetChannel, offset + j) = work.at(channel, j);
}

float sumEnergy(const std::vector<float> &energies) {
    float sum = 0.0f;
    for (float e : energies) sum += e;
    return sum;
}

float subbandEnergy(const SBFrame &frame) {
    float sum = 0.0f;
    for (int32_t c = 0; c < frame.channels; ++c) sum += frame.bandEnergy(c, 0, frame.capacity * kBinsPerVcplx);
    return sum;
}

float erleOf(float in, float out) {
    const float db = in > 0.0f && out > 0.0f ? 10.0f * std::log10(in / out) : 0.0f;
    return std::isfinite(db) ? db : 0.0f;
}

void copySubbandChannel(const SBFrame &from, int32_t fromChannel, SBFrame &to, int32_t toChannel) {
    if (fromChannel < 0 || fromChannel >= from.channels || toChannel >= to.channels) return;
    for (int32_t g = 0; g < std::min(from.capacity, to.capacity); ++g) to.at(toChannel, g) = from.at(fromChannel, g);
}

bool isArbitrationDevice(uint32_t deviceFlags) {
    return deviceFlags == 1 || deviceFlags == 2 || deviceFlags == 4 || deviceFlags == 8;
}

}  // namespace micpath

bool filterBankUsable(const ConfDFTFilterBank &bank, const AlignedBuffer &coefficients) {
    const int32_t n = bank.m_fftLen;
    return n > 0 && n % (2 * kBinsPerVcplx) == 0 && bank.m_deciRate > 0 && bank.m_deciRate <= n &&
           bank.m_filterLen >= n && bank.m_filterLen % n == 0 && bank.m_filterPtr != nullptr &&
           coefficients.count >= bank.m_filterLen;
}

bool inputClipped(const Frame<float> &mic, int32_t length) {
    const int32_t count = std::min(length, mic.capacity);
    for (int32_t c = 0; c < mic.channels; ++c)
        for (int32_t j = 0; j < count; ++j) {
            const float v = mic.at(c, j);
            if (v > kClipLevel || v < -kClipLevel) return true;
        }
    return false;
}

bool floatToPcm16(const Frame<float> &in, Frame<int16_t> &out, int32_t length) {
    bool clipped = false;
    const int32_t channels = std::min(in.channels, out.channels);
    const int32_t count = std::min({length, in.capacity, out.capacity});
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t j = 0; j < count; ++j) {
            const float v = in.at(c, j);
            if (v > kClipLevel || v < -kClipLevel) clipped = true;
            // NaN compares false everywhere and would reach the cast; it becomes silence.
            float scaled = std::isnan(v) ? 0.0f : v * kPcmScale;
            scaled = std::min(std::max(scaled, -32768.0f), 32767.0f);
            out.at(c, j) = static_cast<int16_t>(scaled);
        }
    return clipped;
}

void MicPath::sizeFrames() {
    const int32_t refs = std::max(numRefs, 1);
    micIn = Frame<float>(std::max(numMics, 1), std::max(micInputLength, 1));
    refIn = Frame<float>(refs, refDownsample ? kDownsampleFactor * deciRate : deciRate);
    micFirst = Frame<float>(1, std::max(frameLength, 1));
    micWork = Frame<float>(std::max(numMics, 1), deciRate);
    refWork = Frame<float>(refs, deciRate);
    refDelayed = Frame<float>(refs, refFrameLength);
    refClean = Frame<float>(refs, refFrameLength);
    beamOut = Frame<float>(1, deciRate);
    aecTime = Frame<float>(std::max(numMics, 1), deciRate);
    refKept = Frame<float>(refs, frameLength);
    micSB = SBFrame(std::max(numMics, 1), numBands);
    refSB = SBFrame(refs, numBands);
    // The ABF writes its adapted beams; the ARA reads every source beam.
    beamSB = SBFrame(std::max({numBeams, sourceBeams, 1}), numBands);
    // The AIC reads as many reference channels as its record names.
    aicRefSB = SBFrame(std::max({aicReferences, refs, 1}), numBands);
    araSB = SBFrame(std::max({numBeams, sourceBeams, 1}), numBands);
    araRefSB = SBFrame(MicPath::kAraReferenceSlots, numBands);
    mergedSB = SBFrame(1, numBands);
    lcbOut = SBFrame(1, numBands);
    lcbMicRing.clear();
    lcbRefRing.clear();
    if (lcb && lcbMicHistory > 1)
        for (int32_t i = 0; i < lcbMicHistory; ++i) lcbMicRing.emplace_back(std::max(numMics, 1), numBands);
    if (lcb && lcbRefHistory > 1)
        for (int32_t i = 0; i < lcbRefHistory; ++i) lcbRefRing.emplace_back(refs, numBands);
    daIn = SBFrame(1, numBands);
    daSB = SBFrame(1, numBands);
    oneMic = Frame<float>(1, std::max(frameLength, 1));
    beamLevels.assign(static_cast<size_t>(std::max(numBeams, 1)), 0.0f);
    abfLevels.assign(beamLevels.size(), 0.0f);
    binPowers.assign(static_cast<size_t>(std::max(numBands, 0)), 0.0f);
    referenceEnergy.assign(static_cast<size_t>(refs), kEnergyStart);
    aecOutDelay.clear();
    if (aecUploadDelay < 0) {
        afeLog("Error while initializing aecOutDelayLine. Delay cannot be negative. Check \"AEC upload samples delay\" in config ");
    } else if (aecUploadDelay > 0) {
        aecOutDelay.assign(static_cast<size_t>(std::max(numMics, 0)),
                           std::vector<float>(static_cast<size_t>(aecUploadDelay + frameLength), 0.0f));
    }
    if (micGateEnabled) micEnergy.assign(static_cast<size_t>(std::max(numMics, 1)), micEnergyRecord.m_MicEnergyInitValue);
    sendOutMics.assign(static_cast<size_t>(std::max(numMics, 0)), -1);
    sendOutCount = 0;
    sendOutOffset = 1;
    sendOutRefs = 0;
}

bool MicPath::detectReference(const Frame<float> &refs) {
    float largest = 0.0f;
    for (int32_t c = 0; c < refs.channels && c < static_cast<int32_t>(referenceEnergy.size()); ++c) {
        float e = referenceEnergy[c];
        for (int32_t j = 0; j < refs.capacity; ++j) {
            const float x = refs.at(c, j);
            e = kEnergyKeep * e + kEnergyAdd * x * x;
        }
        // A burst of NaN must not hold the detector forever.
        if (!std::isfinite(e)) e = kEnergyStart;
        referenceEnergy[c] = e;
        largest = std::max(largest, e);
    }
    return largest >= kPresentFloor;
}

void MicPath::delayReference(const Frame<float> &ref) {
    // Samples that are not numbers become silence before the line and the
    // estimator keep them.
    for (int32_t c = 0; c < std::min(ref.channels, refClean.channels); ++c)
        for (int32_t j = 0; j < refFrameLength; ++j) {
            const float v = ref.at(c, j);
            refClean.at(c, j) = std::isfinite(v) ? v : 0.0f;
        }
    if (delayLine) {
        delayLine->pushPop(refClean, refDelayed);
        return;
    }
    std::copy(refClean.data, refClean.data + refClean.total, refDelayed.data);
}

void MicPath::estimateDelay() {
    if (!trackDelay || !delayEstimator || !delayLine) return;
    delayEstimator->process(refClean, micFirst);
    const int32_t estimateMs = delayRate > 0 ? delayEstimator->estimatedDelay() * 1000 / delayRate : 0;
    // The line moves when the estimate leaves the margins; an estimate equal
    // to the current delay never moves it (a margin of 0 would otherwise
    // reset the cancellers on every frame).
    const int32_t change = estimateMs - refDelayMs;
    const bool later = change > 0 && change >= forwardMarginMs;
    const bool earlier = change < 0 && -change >= backwardMarginMs;
    if (!later && !earlier) return;
    refDelayMs = estimateMs;
    delayLine->setDelay(static_cast<int32_t>(static_cast<int64_t>(estimateMs) * refRate / 1000));
    afeLog("RefDelay Set to = %d ms, reset AEC\n", refDelayMs);
    resetCancellers();
}

void MicPath::resetCancellers() {
    if (aec) aec->resetCanceller();
    if (aic) aic->reset();
    if (daAec) daAec->resetCanceller();
    if (aecV2) aecV2->reset();
}

void MicPath::resetBlocks() {
    if (micDelay) micDelay->reset();
    if (ndvc) ndvc->restart();
    if (aec) aec->resetCanceller();
    if (aecV2) aecV2->reset();
    if (fbfV2) fbfV2->reset();
    if (araV2) araV2->reset();
    if (mergerV2) mergerV2->reset();
    if (utilsV2) utilsV2->reset();
    if (abf) abf->fullReset();
    if (extras && extras->abf2) extras->abf2->fullReset();
    if (micAnalysis) micAnalysis->reset();
    if (refAnalysis) refAnalysis->reset();
}

}  // namespace voxdsp
