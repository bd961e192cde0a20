// The call uplink's input downsamplers and its multi-microphone chain: their
// build from the "Voice" rows of "AFE.cfg" and the frame processing through
// the FlexBF beam former. The device type decides whether a call uses the
// chain (setPlaybackDevices); without it the one-microphone chain runs.
#include "voice_multimic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "afe_control.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

constexpr int32_t kFactor = VoicePath::kDownsampleFactor;
// The AGC's volume index where the uplink has no volume.
constexpr int32_t kFullVolumeIndex = 100;
constexpr const char *kStars = "MultiMic VOIP: *************************************************** \n";
// Device types whose calls may use the multi-microphone chain.
constexpr int32_t kMultiMicDevices[] = {16, 64, 128};

// The quotient of an input rate over the rate it is reduced to, -1 when the
// input is not above it.
int32_t samplingRatio(int32_t inputRate, int32_t rate) {
    if (rate > 0 && inputRate > 0 && rate < inputRate) return inputRate / rate;
    vizivOraLog("%s wrong sampling rate %d %d !!", "int32_t get_sampling_ratio(int32_t, int32_t)", inputRate, rate);
    return -1;
}

// `count` samples of channel `from` of `source` at `offset` into channel `to`
// of `work`; a channel the frame lacks and values that are not finite become
// silence.
void takeChannel(const Frame<float> &source, int32_t from, int32_t offset, int32_t count, Frame<float> &work,
                 int32_t to) {
    const bool present = from >= 0 && from < source.channels && offset + count <= source.capacity;
    for (int32_t j = 0; j < count; ++j) {
        const float v = present ? source.at(from, offset + j) : 0.0f;
        work.at(to, j) = std::isfinite(v) ? v : 0.0f;
    }
}

}  // namespace

void MultiMicChain::reset() {
    if (beamFormer) beamFormer->reset();
    if (micRamp) micRamp->reset();
    if (refRamp) refRamp->reset();
    if (txAgc) txAgc->reset();
    if (micDownsampler) micDownsampler->reset();
    if (refDownsampler) refDownsampler->reset();
}

void prepareTxAgcRecord(VoipAgcConfig &record, int32_t bands, int32_t frameLength, int32_t rate) {
    record.m_txPath = true;
    record.numBands = bands;
    record.channelCount = 1;
    record.frameLength = frameLength;
    record.sampleRate = rate;
}

bool multiMicDeviceType(int32_t type) {
    return std::find(std::begin(kMultiMicDevices), std::end(kMultiMicDevices), type) != std::end(kMultiMicDevices);
}

// Rows 48 and 49: the call's own coefficients for the factor-3 input
// downsamplers. The inputs arrive at the configured microphone and reference
// rates and are reduced to the processing rate; the rows are taken only when
// that is the factor of 3 the downsamplers have.
bool GenericAFE::buildVoiceInputDownsampler(bool microphones, JsonNode *node, bool *built) {
    if (!node) return true;
    VoicePath &v = *voicePath;
    const int32_t ratio = samplingRatio(microphones ? micRate : refRate, processingRate);
    if (ratio != kFactor) {
        vizivOraLog("%s: input ratio %d, only %d is supported; not used\n",
                    microphones ? "MicInVOIPDownsampler" : "RefInVOIPDownsampler", ratio, kFactor);
        return true;
    }
    AlignedBuffer &coefficients = microphones ? v.micInCoefficients : v.refInCoefficients;
    bool bypass = false;
    readBiquadBlock(parser, node, &coefficients, &bypass);
    if (coefficients.count < kBiquadSetFloats) {
        vizivOraLog("%s: %d coefficients, %d needed; not used\n",
                    microphones ? "MicInVOIPDownsampler" : "RefInVOIPDownsampler", coefficients.count,
                    kBiquadSetFloats);
        coefficients.release();
        return true;
    }
    vizivOraLog(microphones ? "successfully configured MicInVOIPDownsampler" : "conf RefInVOIPDownsampler");
    *built = true;
    return true;
}

const float *GenericAFE::voiceDownsamplerCoefficients(bool microphones) const {
    const VoicePath &v = *voicePath;
    const AlignedBuffer &own = microphones ? v.micInCoefficients : v.refInCoefficients;
    if (own.count >= kBiquadSetFloats) return own.floats();
    if (micPath && micPath->downsamplerCoefficients.count >= kBiquadSetFloats)
        return micPath->downsamplerCoefficients.floats();
    return nullptr;
}

bool GenericAFE::buildMultiMic(JsonNode *node, bool *built) {
    if (!node) return true;
    VoicePath &v = *voicePath;
    vizivOraLog(kStars);
    vizivOraLog("MultiMic VOIP: Configuring MultiMic VOIP for BT and HDMI... \n");
    std::unique_ptr<MultiMicChain> chain(new MultiMicChain());
    MultiMicChain &m = *chain;
    readMultiMicConfig(node, &m.record);
    // The reader numbers any name; only the names of its table are algorithms.
    std::string algorithm;
    readTagStdString(&algorithm, node, "Algorithm", 0);
    if (MultiMicConfig().algorithmNames.count(algorithm) == 0) {
        vizivOraLog("MultiMic VOIP: Algorithm not supported!!! \n");
        vizivOraLog(kStars);
        return true;
    }
    if (m.record.m_useAsrFromFlex) {
        // The recogniser is never fed from the beam former on this device.
        vizivOraLog("MultiMic VOIP: Disable 'Use FlexBF For ASR' in config file. \n");
        vizivOraLog("MultiMic VOIP: ERROR!! ASR from FlexBF not Supported. \n");
        std::exit(0);
    }
    m.mics = std::max(m.record.m_numMics, 0);
    m.refs = std::max(m.record.m_numRefs, 0);
    m.frameLength = v.frameLength;
    const float *micCoefficients = voiceDownsamplerCoefficients(true);
    const float *refCoefficients = voiceDownsamplerCoefficients(false);
    if (m.frameLength <= 0 || m.mics <= 0 || (v.micDownsample && !micCoefficients)) {
        // Without the voice filter bank there is no sub-block length, and
        // full-rate microphones need a downsampler.
        vizivOraLog("MultiMic VOIP: %d mics, sub-block %d, microphones at %d Hz%s: not configured\n", m.mics,
                    m.frameLength, micRate, v.micDownsample && !micCoefficients ? " without a downsampler" : "");
        vizivOraLog(kStars);
        return true;
    }
    vizivOraLog("MultiMic VOIP: Configuring MultiMic FlexBF. \n");
    m.beamFormer.reset(new FlexBF(m.mics, m.refs, m.frameLength));
    m.micWork = Frame<float>(m.mics, m.frameLength);
    m.refWork = Frame<float>(std::max(m.refs, 1), m.frameLength);
    m.out = Frame<float>(1, m.frameLength);
    readMicOrder(m);
    if (v.micDownsample) {
        vizivOraLog("MultiMic VOIP: Configuring MultiMic %d-mic downsampler. \n", m.mics);
        m.micDownsampler.reset(new Resampler(kFactor * m.frameLength, m.mics, kFactor, micCoefficients, true));
        m.micIn = Frame<float>(m.mics, kFactor * m.frameLength);
    } else {
        vizivOraLog("MultiMic VOIP: Mic downsampling not required\n");
        m.micIn = Frame<float>(m.mics, m.frameLength);
    }
    vizivOraLog("MultiMic VOIP: Configuring MultiMic %d-ref downsampler \n", m.refs);
    if (refCoefficients && m.refs > 0)
        m.refDownsampler.reset(new Resampler(kFactor * m.frameLength, m.refs, kFactor, refCoefficients, true));
    m.refIn = Frame<float>(std::max(m.refs, 1), kFactor * m.frameLength);
    if (m.record.m_enableGainRamp) {
        GainRampUpConfig ramp;
        readGainRampUp(node, &ramp);
        vizivOraLog("MultiMic VOIP: Configuring MultiMic Gain RampUp for Mic \n");
        m.micRamp.reset(new GainRampUp(ramp, m.mics, m.frameLength, processingRate));
        vizivOraLog("MultiMic VOIP: Configuring MultiMic Gain RampUp for Ref \n");
        m.refRamp.reset(new GainRampUp(ramp, std::max(m.refs, 1), m.frameLength, processingRate));
    }
    if (m.record.m_enableAGC) {
        vizivOraLog("MultiMic VOIP: Configuring MultiMic AGC \n");
        readFullbandAgc(node, &m.agcRecord);
        prepareTxAgcRecord(m.agcRecord, v.bands, m.frameLength, processingRate);
        m.txAgc.reset(new VoipAgc(m.agcRecord));
        m.configuredTxAgcBypass = m.agcRecord.m_bypass;
        v.configuredTxAgcBypass = m.agcRecord.m_bypass;
    }
    v.multiMic = std::move(chain);
    vizivOraLog("MultiMic VOIP: Completed configuring MultiMic VOIP for BT and HDMI \n");
    vizivOraLog(kStars);
    *built = true;
    return true;
}

void GenericAFE::readMicOrder(MultiMicChain &m) {
    std::string line = "MultiMic VOIP: Mic order -> ";
    m.order.resize(static_cast<size_t>(m.mics));
    for (int32_t j = 0; j < m.mics; ++j) {
        int32_t entry = j < m.record.m_micIndex.count ? m.record.m_micIndex.ints()[j] : j;
        line += std::to_string(entry) + " ";
        if (entry < 0 || entry >= std::max(numMics, 1)) {
            // A microphone the device does not have: its own position is used.
            vizivOraLog("MultiMic VOIP: microphone %d does not exist, input %d takes microphone %d\n", entry, j, j);
            entry = j;
        }
        m.order[static_cast<size_t>(j)] = entry;
        if (entry != j) m.reorder = true;
    }
    vizivOraLog("%s\n", line.c_str());
}

int GenericAFE::processVoiceMultiMic(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, int32_t) {
    const ScopedFlushDenormals flushDenormals;
    VoicePath *path = voicePath.get();
    if (!path || !path->multiMic || !micPath || !mic.data || !out.data) return 0;
    VoicePath &v = *path;
    MultiMicChain &m = *v.multiMic;
    const int32_t H = m.frameLength;
    const int32_t factor = v.micDownsample ? kFactor : 1;
    const int32_t length = std::min(mic.length / factor, out.capacity);
    int result = 0;
    for (int32_t b = 0; b + H <= length; b += H) {
        // The beam former's microphones, in the configured order.
        Frame<float> &micInput = v.micDownsample ? m.micIn : m.micWork;
        for (int32_t j = 0; j < m.mics; ++j)
            takeChannel(mic, m.order[static_cast<size_t>(j)], factor * b, factor * H, micInput, j);
        if (v.micDownsample) m.micDownsampler->downsample(m.micIn, m.micWork);
        if (v.micBoostEnabled)
            for (int32_t i = 0; i < m.micWork.total; ++i) m.micWork.data[i] *= v.micBoost;
        // The references: at the frame's rate or three times it.
        if (ref.data && ref.length == m_frameLen) {
            for (int32_t c = 0; c < m.refs; ++c) takeChannel(ref, c, b, H, m.refWork, c);
        } else if (ref.data && ref.length == kFactor * m_frameLen && m.refDownsampler) {
            for (int32_t c = 0; c < m.refs; ++c) takeChannel(ref, c, kFactor * b, kFactor * H, m.refIn, c);
            m.refDownsampler->downsample(m.refIn, m.refWork);
        } else {
            vizivOraLog("VoIP reference frame length %d not supported. Only %d %d lengths are supported\n", ref.length,
                        m_frameLen, kFactor * m_frameLen);
            return result;
        }
        if (m.micRamp) m.micRamp->process(m.micWork, m.micWork);
        if (m.refRamp) m.refRamp->process(m.refWork, m.refWork);
        m.beamFormer->process(m.micWork, m.refWork, m.out);
        if (m.txAgc) {
            m.txAgc->setResAverageGain(m.beamFormer->getAuxAverage());
            m.txAgc->measureLevel(m.out, kFullVolumeIndex);
            m.txAgc->process(m.out, m.out);
            m.agcGain = m.txAgc->lastLinearGain;
        }
        result = 1;
        sendMultiMic(out, b);
    }
    return result;
}

// The uplink sub-block: silent while muted and for the stay-muted frames
// after an unmute (no fade-in follows on this chain).
void GenericAFE::sendMultiMic(Frame<float> &out, int32_t b) {
    MultiMicChain &m = *voicePath->multiMic;
    MicPath &p = *micPath;
    const int32_t H = m.frameLength;
    if (p.muted != 0 || p.voipStayMuted > 0) {
        for (int32_t c = 0; c < out.channels; ++c)
            for (int32_t j = 0; j < H; ++j) out.at(c, b + j) = 0.0f;
        if (p.muted == 0) --p.voipStayMuted;
        return;
    }
    for (int32_t j = 0; j < H; ++j) out.at(0, b + j) = m.out.at(0, j);
}

// The uplink's bypass parameters: 4 the Tx AGC (when the chain uses it) and
// the array's AGC, 16 the Tx noise reductor. 1 when some block took the value.
int GenericAFE::setTxBypass(int32_t paramId, bool bypass) {
    if (!voicePath) return 0;
    VoicePath &v = *voicePath;
    const int32_t value = bypass ? 1 : 0;
    bool taken = false;
    if (paramId == kVoipTxAgc) {
        if (v.txAgc && v.useTxAgc) {
            vizivOraLog("@@ Set Tx AGC bypass to %d\n", value);
            v.txAgc->setBypass(bypass);
            taken = true;
        }
        if (v.multiMic && v.multiMic->txAgc) {
            vizivOraLog("@@ Set multi-mic Tx AGC bypass to %d\n", value);
            v.multiMic->txAgc->setBypass(bypass);
            taken = true;
        }
        return taken ? 1 : 0;
    }
    if (!v.nrEstimator) return 0;
    vizivOraLog("@@ Set Tx NR bypass to %d\n", value);
    v.nrEstimator->setBypass(bypass);
    if (v.nrApplier) v.nrApplier->setBypass(bypass);
    return 1;
}

int GenericAFE::getTxBypass(int32_t paramId, uint8_t *out) {
    if (!voicePath) return 0;
    VoicePath &v = *voicePath;
    if (paramId == kVoipTxAgc) {
        // The array's AGC answers when both exist.
        if (v.multiMic && v.multiMic->txAgc) {
            *out = v.multiMic->txAgc->getBypass() ? 1 : 0;
            vizivOraLog("Getting Multi-mic Tx AGC bypass with the value of %d\n", *out);
            return 1;
        }
        if (!v.txAgc || !v.useTxAgc) return 0;
        *out = v.txAgc->getBypass() ? 1 : 0;
        vizivOraLog("Getting Tx AGC bypass with the value of %d\n", *out);
        return 1;
    }
    if (!v.nrEstimator) return 0;
    *out = v.nrEstimator->getBypass() ? 1 : 0;
    vizivOraLog("Getting Tx NR bypass with the value of %d\n", *out);
    return 1;
}

// After a call every uplink bypass returns to the configuration's value.
void GenericAFE::restoreTxBypasses() {
    if (!voicePath) return;
    VoicePath &v = *voicePath;
    if (v.txAgc && v.useTxAgc) {
        vizivOraLog("Reset Tx AGC bypass to the value specified in cfg %d\n", v.configuredTxAgcBypass ? 1 : 0);
        v.txAgc->setBypass(v.configuredTxAgcBypass);
    }
    if (v.multiMic && v.multiMic->txAgc) {
        vizivOraLog("Reset Multi-mic Tx AGC bypass to the value specified in cfg %d\n", v.configuredTxAgcBypass ? 1 : 0);
        v.multiMic->txAgc->setBypass(v.configuredTxAgcBypass);
    }
    if (v.nrEstimator) {
        vizivOraLog("Reset Tx NR bypass to the value specified in cfg %d\n", v.nrBypass ? 1 : 0);
        v.nrEstimator->setBypass(v.nrBypass);
        if (v.nrApplier) v.nrApplier->setBypass(v.nrBypass);
    }
}

}  // namespace voxdsp
