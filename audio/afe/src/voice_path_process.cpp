// The call uplink's frame processing: the one-microphone chain per
// sub-block (echo cancellation, residual echo suppression, noise reduction,
// comfort noise, gain control, limiting) and the stay-muted and fade-in
// handling after an unmute.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "afe_control.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

// The AGC's volume index where the uplink has no volume.
constexpr int32_t kFullVolumeIndex = 100;

// `count` samples of channel `from` of `source` at `offset` into channel
// `to` of `work`; values that are not finite become silence.
void copyChannel(const Frame<float> &source, int32_t from, int32_t offset, int32_t count, Frame<float> &work,
                 int32_t to) {
    for (int32_t j = 0; j < count; ++j) {
        const float v = source.at(from, offset + j);
        work.at(to, j) = std::isfinite(v) ? v : 0.0f;
    }
}

// The echo estimate the canceller removed: microphone minus its output.
void echoEstimate(const SBFrame &mic, const SBFrame &out, SBFrame &echo) {
    const int32_t groups = std::min(mic.capacity, out.capacity);
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t l = 0; l < kBinsPerVcplx; ++l) {
            echo.at(0, g).re[l] = mic.at(0, g).re[l] - out.at(0, g).re[l];
            echo.at(0, g).im[l] = mic.at(0, g).im[l] - out.at(0, g).im[l];
        }
}

void copySubbands(const SBFrame &from, int32_t channel, SBFrame &to) {
    std::memcpy(&to.at(0, 0), &from.at(channel, 0), sizeof(vcplx) * static_cast<size_t>(to.capacity));
}

}  // namespace

void GenericAFE::processVoice(Frame<float> &mic, Frame<float> &ref, Frame<float> &out, int value) {
    const ScopedFlushDenormals flushDenormals;
    VoicePath *path = voicePath.get();
    const int32_t channel = path ? path->micChannel : 0;
    if (!mic.data || !out.data || mic.channels <= channel) return;
    if (path && path->multiMicVoip) {
        if (path->resetPending.exchange(false)) path->resetBlocks();
        if (processVoiceMultiMic(mic, ref, out, value) == 1) return;
        vizivOraLog("MultiMic algorithm not available for VoIP. Switching to Legacy 1-Mic algorithm. \n");
    }
    if (!path || !path->configured) {
        const int32_t length = std::min(mic.length, out.capacity);
        for (int32_t j = 0; j < length; ++j) out.at(0, j) = mic.at(channel, j);
        return;
    }
    VoicePath &v = *path;
    if (v.resetPending.exchange(false)) v.resetBlocks();
    if (v.deviceChangePending.exchange(false)) v.restartForDevice();
    if (v.resUpdatePending.exchange(false)) v.takeSuppressorUpdate();
    const int32_t factor = v.micDownsample ? VoicePath::kDownsampleFactor : 1;
    const int32_t length = std::min(mic.length / factor, out.capacity);
    for (int32_t b = 0; b + v.frameLength <= length; b += v.frameLength)
        if (!processVoiceSubBlock(mic, ref, out, b)) return;
}

bool GenericAFE::processVoiceSubBlock(const Frame<float> &mic, const Frame<float> &ref, Frame<float> &out,
                                      int32_t b) {
    VoicePath &v = *voicePath;
    const int32_t H = v.frameLength;
    // Microphone work frame (the second microphone feeds the dereverberator).
    const bool twoMics = v.der && v.nrEstimator && mic.channels > v.secondMicChannel;
    if (v.micDownsample) {
        copyChannel(mic, v.micChannel, VoicePath::kDownsampleFactor * b, v.inLength, v.micIn, 0);
        if (twoMics) copyChannel(mic, v.secondMicChannel, VoicePath::kDownsampleFactor * b, v.inLength, v.micIn, 1);
        v.micDownsampler->downsample(v.micIn, v.micWork);
    } else {
        // The input frame keeps the samples the call diagnostics check.
        copyChannel(mic, v.micChannel, b, H, v.micIn, 0);
        copyChannel(v.micIn, 0, 0, H, v.micWork, 0);
        if (twoMics) copyChannel(mic, v.secondMicChannel, b, H, v.micWork, 1);
    }
    if (v.micBoostEnabled)
        for (int32_t i = 0; i < v.micWork.total; ++i) v.micWork.data[i] *= v.micBoost;
    // Reference work frame: at the frame's rate or three times it.
    if (ref.data && ref.channels > 0 && ref.length == m_frameLen) {
        copyChannel(ref, 0, b, H, v.refWork, 0);
    } else if (ref.data && ref.channels > 0 && ref.length == VoicePath::kDownsampleFactor * m_frameLen &&
               v.refDownsampler) {
        copyChannel(ref, 0, VoicePath::kDownsampleFactor * b, VoicePath::kDownsampleFactor * H, v.refIn, 0);
        v.refDownsampler->downsample(v.refIn, v.refWork);
    } else {
        vizivOraLog("VoIP reference frame length %d not supported. Only %d %d lengths are supported\n", ref.length,
                    m_frameLen, VoicePath::kDownsampleFactor * m_frameLen);
        return false;
    }
    if (v.micDelay) v.micDelay->process(v.micWork, v.micWork);
    if (v.micHpf) v.micHpf->process(v.micWork, v.micWork);
    if (v.refHpf) v.refHpf->process(v.refWork, v.refWork);
    if (v.micRamp) v.micRamp->process(v.micWork, v.micWork);
    if (v.refRamp) v.refRamp->process(v.refWork, v.refWork);
    v.micAnalysis->process(v.micWork, v.micSB);
    v.refAnalysis->process(v.refWork, v.refSB);
    cancelVoiceEcho(twoMics);
    v.synthesis->synthesiseAll(v.outSB, v.outTime);
    if (v.useTxAgc && v.txAgc) {
        // The level is that of the synthesised samples: the mean power of
        // the sub-bands carries the filter bank's own gain, which would move
        // the dBFS target by it.
        v.txAgc->measureLevel(v.outTime, kFullVolumeIndex);
        v.txAgc->process(v.outTime, v.outTime);
        v.agcGain = v.txAgc->lastLinearGain;
    }
    recordVoiceDiagnostics();
    if (v.sfrFilter) v.sfrFilter->process(v.outTime, v.outTime);
    if (v.txLimiter) v.txLimiter->process(v.outTime, v.outTime);
    sendVoice(out, b);
    return true;
}

void GenericAFE::cancelVoiceEcho(bool twoMics) {
    VoicePath &v = *voicePath;
    if (twoMics) v.der->process(v.micSB, v.derGains.data());
    if (v.afr) v.afr->process(v.micSB, v.refSB);
    if (v.aec) {
        v.aec->process(v.micSB, v.refSB, v.outSB, 0);
    } else {
        copySubbands(v.micSB, 0, v.outSB);
    }
    if (v.nrEstimator) {
        v.nrEstimator->estimate(v.outSB);
        v.nrSnr = v.nrEstimator->getSnrEstimate();
    }
    if (v.res && v.aec) {
        v.res->erleDb = micpath::erleOf(micpath::sumEnergy(v.aec->inputEnergy()),
                                        micpath::sumEnergy(v.aec->outputEnergy()));
        v.res->setVssSum(v.aec->getStepSizeSum());
        echoEstimate(v.micSB, v.outSB, v.echoSB);
        v.res->process(v.outSB, v.micSB, v.outSB, v.echoSB);
    }
    v.derValue = -1.0f;
    if (twoMics) {
        const float resValue = v.res ? v.res->meanMask : 1.0f;
        v.der->updateSwitch(v.derGains.data(), v.nrSnr, resValue);
        v.derValue = v.der->switchFraction();
    }
    // The downlink is attenuated while both ends talk.
    if (downlinkPath && downlinkPath->attenuator && v.res) downlinkPath->attenuator->attenuate = v.res->doubleTalk;
    if (v.cng && v.nrEstimator) {
        const float gain = v.useTxAgc && v.txAgc ? v.txAgc->lastLinearGain : 1.0f;
        const float *noise = v.nrEstimator->getNoiseEstimates()[0];
        for (int32_t k = 0; k < v.bands; ++k) v.cngFloor[static_cast<size_t>(k)] = noise[k] * gain;
        v.cng->process(v.outSB, v.outSB, v.cngFloorRows.data());
    }
    if (v.nrApplier && v.nrEstimator)
        v.nrApplier->processWithNoiseEstimate(v.outSB, v.outSB, v.nrEstimator->getNoiseEstimates(),
                                              v.nrEstimator->getGains(), v.derValue);
    if (v.subbandAgc && !v.useTxAgc) {
        v.subbandAgc->setResGain(v.res ? v.res->meanMask : 1.0f);
        v.subbandAgc->process(v.outSB, v.outSB);
    }
    if (v.useTxAgc && v.txAgc) v.txAgc->setResAverageGain(v.res ? v.res->meanMask : 1.0f);
}

// The call diagnostics of one sub-block: the microphone as it came in, the
// noise reductor's SNR, the Tx AGC's SNR of the reduced signal, the
// suppressor's ERLE ratio and its mean mask (near 1 while the near end talks
// alone) and whether the gain control and the noise reduction were bypassed.
void GenericAFE::recordVoiceDiagnostics() {
    if (!control || !control->diagnostics) return;
    const AfeControl &c = *control;
    VoicePath &v = *voicePath;
    const bool txAgcUsed = v.useTxAgc && v.txAgc;
    VoipTxFrame frame;
    frame.valid = !c.voipDiagnosticsMuted;
    frame.frameLength = v.frameLength;
    frame.sampleRate = processingRate;
    frame.volume = c.volumeIndex;
    frame.mic = v.micIn.data;
    frame.micSamples = v.micDownsample ? v.inLength : v.frameLength;
    frame.nearEndSnr = v.nrEstimator ? v.nrSnr : static_cast<float>(kVoipNoValue);
    frame.txSnrAfterNr = txAgcUsed ? v.txAgc->getSnrEstimate() : static_cast<float>(kVoipNoValue);
    frame.erle = v.res ? v.res->erleRatio : static_cast<float>(kVoipNoValue);
    frame.doubleTalk = v.res ? v.res->meanMask : 0.0f;
    frame.txAgcBypass = txAgcUsed ? v.txAgc->getBypass() : !v.subbandAgc;
    frame.txNrBypass = v.nrEstimator ? v.nrEstimator->getBypass() : true;
    c.diagnostics->recordVoipTx(frame);
}

void GenericAFE::sendVoice(Frame<float> &out, int32_t b) {
    VoicePath &v = *voicePath;
    MicPath &p = *micPath;
    const int32_t H = v.frameLength;
    if (p.muted != 0 || p.voipStayMuted > 0) {
        for (int32_t c = 0; c < out.channels; ++c)
            for (int32_t j = 0; j < H; ++j) out.at(c, b + j) = 0.0f;
        if (p.muted != 0) return;
        if (v.fadeInEnabled) v.fadeInCounter = p.voipStayMuted + v.fadeInLength;
        if (--p.voipStayMuted == 0) setVoIPStayMuted2Unmute();
        return;
    }
    if (v.fadeInEnabled && v.fadeInCounter > 0) {
        const int32_t c = --v.fadeInCounter;
        const int32_t F = v.fadeInFrames;
        const float scale = F > 0 ? 1.0f / static_cast<float>(H * F) : 0.0f;
        for (int32_t j = 1; j <= H; ++j) {
            const float gain = c < F ? static_cast<float>(j + H * (F - c - 1) - 1) * scale : 0.0f;
            v.outTime.at(0, j - 1) *= gain;
        }
    }
    for (int32_t j = 0; j < H; ++j) out.at(0, b + j) = v.outTime.at(0, j);
}

void GenericAFE::setVoIPStayMuted2Unmute() {
    vizivOraLog("setVoIPStayMuted2Unmute \n");
    if (voicePath && voicePath->res && globals.aggressiveResAfterUnmute) voicePath->res->aggressive = true;
    holdVoipLearning(false);
}

}  // namespace voxdsp
