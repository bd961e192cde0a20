// The speaker pipeline's chains, playback devices and the playback controls.
#include <algorithm>
#include <cstring>

#include "afe_control.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "playback_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

constexpr int32_t kModeAverage = 1;
constexpr int32_t kModeLeftToRight = 2;
constexpr int32_t kModeRightToLeft = 4;
constexpr int32_t kDeviceInternal = 1;
constexpr int32_t kDeviceLineOutFirst = 2, kDeviceLineOutSecond = 4, kDeviceLineOutThird = 8;
constexpr int32_t kDeviceAraFirst = 16, kDeviceAraThird = 32, kDeviceAraSecond = 64;
constexpr int32_t kDeviceMax = 128;
constexpr int32_t kLineOutReferences = 2;  // line-out carries both reference channels
constexpr int32_t kOxaNone = 0, kOxaCluster = 1;

// The input's storage into the output; output storage past it (speaker
// channels the content does not have) is silenced, so no earlier frame's
// samples stay there.
void copyWhole(const Frame<float> &in, Frame<float> &out) {
    const int32_t count = std::max(std::min(in.total, out.total), 0);
    if (count > 0 && in.data != out.data) std::memmove(out.data, in.data, static_cast<size_t>(count) * sizeof(float));
    if (out.data != nullptr && out.total > count) std::fill(out.data + count, out.data + out.total, 0.0f);
    out.length = in.length;
}

// Whether the frames hold the configured content and speaker channels over
// the configured frame length, which every block takes for granted. A frame
// that does not is logged when such frames start, and its output is silence.
bool framesFit(PlaybackPath &p, const Frame<float> &in, Frame<float> &out) {
    const bool fit = in.data && out.data && in.channels >= p.inChannels && out.channels >= p.outChannels &&
                     in.capacity >= p.frameLength && out.capacity >= p.frameLength;
    if (!fit && !p.misfitLogged)
        vizivOraLog("processPlayback: frames of %dx%d and %dx%d do not fit %d content and %d speaker channels of %d, "
                    "the output is silent\n",
                    in.channels, in.capacity, out.channels, out.capacity, p.inChannels, p.outChannels, p.frameLength);
    p.misfitLogged = !fit;
    if (!fit && out.data && out.total > 0) std::fill(out.data, out.data + out.total, 0.0f);
    if (!fit) out.length = in.length;
    return fit;
}

// Runs blocks in order: the first present one from the input into the
// output, the later ones in place on the output.
class Chain {
public:
    Chain(const Frame<float> &in, Frame<float> &out) : in_(in), out_(out) {}
    template <typename Block>
    void run(Block *block) {
        if (!block) return;
        block->process(ran_ ? out_ : in_, out_);
        ran_ = true;
    }
    template <typename Block>
    void runLocked(Block *block, std::mutex &lock) {
        if (!block) return;
        std::lock_guard<std::mutex> hold(lock);
        run(block);
    }
    // A block that cannot work in place reads a copy of the current signal.
    template <typename Block>
    void runCopied(Block *block, Frame<float> &copy) {
        if (!block) return;
        copyWhole(ran_ ? out_ : in_, copy);
        block->process(copy, out_);
        out_.length = in_.length;
        ran_ = true;
    }
    bool ran() const { return ran_; }

private:
    const Frame<float> &in_;
    Frame<float> &out_;
    bool ran_ = false;
};

// The trim's reset returns it to 0 dB: its configured gain is set again.
void restartOutputTrim(PlaybackPath &p) {
    if (!p.outputTrim) return;
    p.outputTrim->reset();
    p.outputTrim->setGainDb(p.outputTrimDb);
}

// A single speaker runs the singleton content EQ; one side of a pair runs
// that side's EQ.
ParametricEQ *contentEq(PlaybackPath &p) {
    if (p.contentEqSingleton) return p.singletonMode ? p.contentEqSingleton.get() : nullptr;
    if (p.tupleSide == 1) return p.contentEqLeft.get();
    if (p.tupleSide == 2) return p.contentEqRight.get();
    return nullptr;
}

// The speaker mixer follows the same roles.
MatrixMixer *speakerMixer(PlaybackPath &p) {
    if (p.matrixMixer[0]) return p.singletonMode ? p.matrixMixer[0].get() : nullptr;
    if (p.tupleSide == 1) return p.matrixMixer[1].get();
    if (p.tupleSide == 2) return p.matrixMixer[2].get();
    return nullptr;
}

// The configuration mode of the residual echo suppressor for a device type.
int32_t suppressorMode(int32_t type) {
    switch (type) {
    case kDeviceInternal:
        return 0;
    case kDeviceLineOutFirst:
    case kDeviceLineOutSecond:
    case kDeviceLineOutThird:
        return 1;
    case kDeviceAraFirst:
    case kDeviceAraSecond:
    case kDeviceAraThird:
        return 2;
    case kDeviceMax:
        return 3;
    default:
        return 4;
    }
}

bool singleBit(int32_t type) { return type > 0 && type <= kDeviceMax && (type & (type - 1)) == 0; }

// The call downlink's MBCL follows the power modes when it has a tuning for
// each of the main MBCL's; otherwise it keeps to its last one. Under the
// playback lock, which the call chain holds.
void applyCallPowerMode(DownlinkPath *d, int32_t position, int32_t count) {
    if (!d || !d->mbcl || d->mbclConfigs.empty()) return;
    const int32_t last = static_cast<int32_t>(d->mbclConfigs.size()) - 1;
    const int32_t chosen = last + 1 == count ? std::min(position, last) : last;
    d->mbcl->applySettings(d->mbclConfigs[static_cast<size_t>(chosen)]);
}

}  // namespace

void GenericAFE::processSpeaker(Frame<float> &in, Frame<float> &out, Frame<float> &scratch) {
    const ScopedFlushDenormals flushDenormals;
    processPlayback(in, scratch, 0);
    copyWhole(scratch, out);
    switch (channelMode) {
    case kModeAverage:
        averageChannels(out);
        break;
    case kModeLeftToRight:
        if (out.channels > 1) out.copyChannel(out, 0, 1);
        break;
    case kModeRightToLeft:
        if (out.channels > 1) out.copyChannel(out, 1, 0);
        break;
    default:
        break;
    }
}

void GenericAFE::processPlayback(Frame<float> &in, Frame<float> &out, int32_t) {
    const ScopedFlushDenormals flushDenormals;
    if (!playbackPath || playbackPath->bypassed.load()) {
        copyWhole(in, out);
        return;
    }
    PlaybackPath &p = *playbackPath;
    if (!framesFit(p, in, out)) return;
    const int32_t chain = p.inCall.load() != 0 && p.inTTS.load() == 0 ? PlaybackPath::kVoipChain : PlaybackPath::kMainChain;
    if (chain != p.activeChain) {
        if (chain == PlaybackPath::kMainChain)
            resetMainPlayback();
        else
            resetVoIPPlayback();
        p.activeChain = chain;
    }
    if (chain == PlaybackPath::kMainChain)
        processPlaybackMain(in, out);
    else
        processPlaybackVoIP(in, out);
}

void GenericAFE::processPlaybackMain(Frame<float> &in, Frame<float> &out) {
    const ScopedFlushDenormals flushDenormals;
    if (!playbackPath) {
        copyWhole(in, out);
        return;
    }
    PlaybackPath &p = *playbackPath;
    if (!framesFit(p, in, out)) return;
    std::lock_guard<std::mutex> hold(p.playbackLock);
    Chain chain(in, out);
    chain.run(p.avl.get());
    chain.run(p.ndvcGain.get());
    chain.runCopied(p.monoGen.get(), p.mixInput);
    // The listener's levels are for music: speech and alarms play flat.
    if (p.userEq) p.userEq->applyLevels(p.inTTS != 0 || (control && control->inAlarm));
    chain.run(p.userEq.get());
    chain.run(p.crossover.get());
    chain.run(p.spatial.get());
    chain.run(p.genericMbc.get());
    chain.run(p.mbCompressor.get());
    chain.run(p.firEq.get());
    chain.run(p.parametricEq.get());
    chain.run(contentEq(p));
    chain.run(p.contentIirSingleton.get());
    chain.run(p.volumeEq.get());
    chain.run(p.roomEq.get());
    chain.run(p.speechEnhancement.get());
    chain.runCopied(speakerMixer(p), p.mixInput);
    chain.run(p.driverEq.get());
    chain.run(p.driverIir && p.singletonMode ? p.driverIir.get() : p.driverIirTuple.get());
    chain.runLocked(p.mbcl.get(), p.mbclLock);
    chain.run(p.genericMbl.get());
    chain.run(p.mbLimiterLR.get());
    chain.run(p.mbcLowLatency.get());
    chain.run(p.mblLowLatency.get());
    chain.run(p.fblLowLatency.get());
    chain.run(p.outputTrim.get());
    chain.runLocked(p.outputLimiter.get(), p.limiterLock);
    chain.run(p.driverFblLR.get());
    // The driver model is the last stage before the amplifier.
    chain.run(p.driverCorrection.get());
    if (!chain.ran()) copyWhole(in, out);
}

void GenericAFE::resetMainPlayback() {
    if (!playbackPath) return;
    PlaybackPath &p = *playbackPath;
    std::lock_guard<std::mutex> hold(p.playbackLock);
    if (p.firEq) p.firEq->reset();
    if (p.parametricEq) p.parametricEq->reset();
    if (p.mbcl) {
        std::lock_guard<std::mutex> mbcl(p.mbclLock);
        p.mbcl->reset();
    }
    if (p.avl) p.avl->reset();
    // The mono generator's ramps restart; the listener's balance stays.
    if (p.monoGen) p.monoGen->reset();
    for (AfeBlock *b : {static_cast<AfeBlock *>(p.userEq.get()), static_cast<AfeBlock *>(p.volumeEq.get()),
                        static_cast<AfeBlock *>(p.driverFblLR.get()),
                        static_cast<AfeBlock *>(p.driverIir.get()), static_cast<AfeBlock *>(p.driverIirTuple.get()),
                        static_cast<AfeBlock *>(p.fblLowLatency.get())})
        if (b) b->reset();
    if (p.mbcLowLatency) p.mbcLowLatency->reset();
    if (p.mblLowLatency) p.mblLowLatency->reset();
    if (p.mbCompressor) p.mbCompressor->reset();
    if (p.genericMbc) p.genericMbc->reset();
    if (p.genericMbl) p.genericMbl->reset();
    if (p.mbLimiterLR) p.mbLimiterLR->reset();
    restartOutputTrim(p);
    if (p.crossover) p.crossover->reset();
    if (p.outputLimiter) {
        std::lock_guard<std::mutex> limiter(p.limiterLock);
        p.outputLimiter->reset();
    }
    // Spatial audio starts from cleared filters too, so a non-finite sample
    // of the content cannot stay in its equalisers and crossovers.
    if (p.spatial) p.spatial->reset();
}

int GenericAFE::setPlaybackDevices(int32_t type) {
    const int32_t current = playbackPath ? playbackPath->deviceType : context.deviceFlags;
    if (!singleBit(type) || type == current) {
        vizivOraLog("setPlaybackDevices() called with 0x%08x, device type NOT changed, no action taken\n",
                    static_cast<unsigned>(type));
        emptySlot126();
        return singleBit(type) ? 1 : 0;
    }
    if (!playbackPath) startPlaybackPath();
    PlaybackPath &p = *playbackPath;
    p.deviceType = type;
    // The microphone path, the product's volume handling and the call
    // diagnostics read the device type from the processing context.
    context.deviceFlags = static_cast<uint32_t>(type);
    resetVoIPPlayback();
    resetMainPlayback();
    // The microphone thread owns its blocks: they reset before its next frame.
    if (micPath) micPath->resetPending = true;
    AfeControl &control = controlState();
    if (control.inVoIP != 0 && voicePath) restartCallForDevice(*voicePath);
    reconfigureSuppressor(voicePath.get(), configDirectory, configFileName, type, suppressorMode(type));
    if (type == kDeviceAraFirst || type == kDeviceAraSecond) {
        p.useARA = p.araActive = true;
        defaultChannelMode = kChannelModeAll;
        p.bypassed = true;
        vizivOraLog("setPlaybackDevices() called with 0x%08x, device type changed, playback processing bypassed\n",
                    static_cast<unsigned>(type));
    } else {
        p.useARA = p.araActive = false;
    }
    vizivOraLog("Use ARA: %d\n", p.useARA ? 1 : 0);
    if (type == kDeviceInternal) {
        defaultChannelMode = globals.numInternalSpeakers == 1 ? kModeAverage : kChannelModeAll;
        vizivOraLog("Speaker Playback Mode: %d\n", defaultChannelMode);
        if (micPath) setEchoReferences(*micPath, numRefs, numRefs < 2 ? 1 : 2);
        p.bypassed = false;
        vizivOraLog("setPlaybackDevices() called with 0x%08x, device type changed, playback processing NOT bypassed\n",
                    static_cast<unsigned>(type));
    } else if (type == kDeviceLineOutFirst || type == kDeviceLineOutSecond || type == kDeviceLineOutThird) {
        defaultChannelMode = kChannelModeAll;
        if (micPath) setEchoReferences(*micPath, kLineOutReferences, kLineOutReferences);
        p.bypassed = true;
        vizivOraLog("setPlaybackDevices() called with 0x%08x, device type changed, playback processing bypassed\n",
                    static_cast<unsigned>(type));
    }
    // A whole-home audio pair keeps the channel mode its request set.
    if (control.oxaConfigState == kOxaNone || control.oxaConfigState == kOxaCluster) channelMode = defaultChannelMode;
    // Calls over Bluetooth or HDMI audio use the microphone array when it is configured.
    if (voicePath) voicePath->multiMicVoip = multiMicDeviceType(type) && voicePath->multiMic != nullptr;
    emptySlot126();
    return 1;
}

int GenericAFE::setProcessingContext(const ProcessingContext &value) {
    vizivOraLog("setProcessingContext() Devices Flags = 0x%08X\n", value.deviceFlags);
    context = value;
    if (!playbackPath) startPlaybackPath();
    playbackPath->deviceType = static_cast<int32_t>(value.deviceFlags);
    return setPlaybackDevices(static_cast<int32_t>(value.deviceFlags));
}

void GenericAFE::setPlaybackLowLatencyMode(int32_t on) {
    if (!playbackPath) startPlaybackPath();
    playbackPath->lowLatency = on != 0;
    vizivOraLog("Playback Low Latency Mode: %s\n", on ? "Enabled" : "Disabled");
}

float GenericAFE::getPlaybackLatencyMs() {
    const bool low = playbackPath && playbackPath->lowLatency.load();
    float latency = !playbackPath ? 0.0f : low ? playbackPath->lowLatencyMs : playbackPath->normalLatencyMs;
    if (playbackPath && playbackPath->spatial) {
        // The block takes its enable state between frames, under the chain's lock.
        std::lock_guard<std::mutex> hold(playbackPath->playbackLock);
        const SpatialAudioProcessing &spatial = *playbackPath->spatial;
        if (spatial.enabled()) {
            vizivOraLog("%s: Spatial Audio Processing is enabled, adding latency of %f ms to existing AFE latency\n",
                        "getPlaybackLatencyMs", static_cast<double>(spatial.latencyMs()));
            latency += spatial.latencyMs();
        } else {
            vizivOraLog("%s: Spatial Audio Processing is disabled, no additional latency added to existing AFE "
                        "latency\n",
                        "getPlaybackLatencyMs");
        }
    }
    vizivOraLog("getPlaybackLatencyMs: Mode: %s\tLatencyMs: %0.4f\n", low ? "LowLatency" : "Regular",
                static_cast<double>(latency));
    return latency;
}

float GenericAFE::getASRPathLatencyMs() {
    const float latency = playbackPath ? playbackPath->asrLatencyMs : 0.0f;
    vizivOraLog("%s: %0.4f\n", "getASRPathLatencyMs", static_cast<double>(latency));
    return latency;
}

void GenericAFE::setSpeakerPowerMode(int32_t mode) {
    PlaybackPath *p = playbackPath.get();
    const int32_t count = p ? static_cast<int32_t>(p->mbclConfigs.size()) : 0;
    const int32_t old = p ? p->powerMode : 0;
    vizivOraLog("New Speaker Power Mode m_numConfMBCL=%d : %d Old Mode: %d\n", count, mode, old);
    if (mode == old) {
        vizivOraLog("Same Speaker Mode: No change in MBCL configuration\n");
        return;
    }
    const auto found = p ? std::find(p->powerModes.begin(), p->powerModes.end(), mode) : std::vector<int32_t>::iterator();
    if (!p || found == p->powerModes.end()) {
        vizivOraLog("Unknown speaker power mode, no change in MBCL configuration\n");
        return;
    }
    static const char *const kNames[] = {"critical-video", "critical-audio", "low-video", "low-audio",
                                         "medium-video", "medium-audio", "high-video", "high-audio"};
    constexpr int32_t kFirstNamed = -2, kLastNamed = 5;
    std::lock_guard<std::mutex> hold(p->playbackLock);
    p->powerMode = mode;
    p->powerModeIndex = static_cast<int32_t>(found - p->powerModes.begin());
    if (p->mbcl && count > 0) {
        std::lock_guard<std::mutex> mbcl(p->mbclLock);
        p->mbcl->applySettings(p->mbclConfigs[static_cast<size_t>(std::min(p->powerModeIndex, count - 1))]);
    }
    applyCallPowerMode(downlinkPath.get(), p->powerModeIndex, count);
    vizivOraLog("Configure MBCL in %s power mode\n",
                mode >= kFirstNamed && mode <= kLastNamed ? kNames[mode - kFirstNamed] : "unknown");
}

void GenericAFE::setSpatialAudioEffectBypass(int32_t mode) {
    vizivOraLog("Setting Spatial AudioEffect Bypass mode to : %d\n", mode);
    if (!playbackPath || !playbackPath->spatial) {
        vizivOraLog("Spatial Audio Effect module not initialized\n");
        return;
    }
    playbackPath->spatial->setBypass(mode != 0);
}

void GenericAFE::setSpatialAudioEffectEnable(int32_t state) {
    vizivOraLog("Setting Spatial Audio Effect Enable state to : %d\n", state);
    if (!playbackPath || !playbackPath->spatial) {
        vizivOraLog("Spatial Audio Effect module not initialized\n");
        return;
    }
    playbackPath->spatial->setEnable(state != 0);
}

void GenericAFE::setSideContentGainInDB(float gainDb) {
    if (!playbackPath || !playbackPath->spatial) {
        vizivOraLog("Spatial Audio Effect module not initialized\n");
        return;
    }
    playbackPath->spatial->setSideContentGainInDB(gainDb);
}

void GenericAFE::setSpatialAudioProcessingEQ(int32_t index, int32_t, int32_t) {
    if (!playbackPath || !playbackPath->spatial) {
        vizivOraLog("%s: Spatial Audio Processing module not initialized\n", "setSpatialAudioProcessingEQ");
        return;
    }
    playbackPath->spatial->setEQIndex(index);
}

void GenericAFE::setSpatialAudioEQ(int32_t index) {
    vizivOraLog("Set Spatial Audio EQ called from external interface \n");
    setSpatialAudioProcessingEQ(index, 0, 0);
}

}  // namespace voxdsp
