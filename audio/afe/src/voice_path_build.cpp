// Building the call uplink from the "Voice" rows of "AFE.cfg".
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "generic_afe.h"
#include "mic_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_mbcl.h"
#include "voxdsp/json_mode_config.h"

namespace voxdsp {
namespace {

// Turns one configuration row at a time into the block that the call uplink will run, keyed by the
// fixed row numbers below. The rows lean on each other through the shared VoicePath, so they must
// be built in ascending order. The input selector and dereverberator settle the microphones, the
// filter bank sets the sub-block length and band count, and the canceller, suppressor and noise
// blocks are sized from those. The high-pass row then creates the analysis and synthesis banks and
// the work frames and sets configured, which the gain ramp and limiter rows require. An absent row
// normally just leaves its block null, while an unsupported type ends the process.
enum VoiceRow {
    kRowInputSelector = 41,
    kRowDereverberator = 42,
    kRowLineInFilter = 43,
    kRowPreProcess = 47,
    kRowMicInDownsampler = 48,
    kRowRefInDownsampler = 49,
    kRowFilterBank = 55,
    kRowMicDelay = 56,
    kRowAec = 57,
    kRowAgc = 58,
    kRowRes = 59,
    kRowNoiseReductor = 60,
    kRowCng = 61,
    kRowAfr = 62,
    kRowHpf = 63,
    kRowMultiMic = 64,
    kRowGainRampUp = 65,
    kRowTxLimiter = 109,
};

constexpr const char *kModeNode = "BUFFERNODE";
constexpr const char *kCdrType = "CDR Dereverberator";
constexpr const char *kNrType = "Recursive Magnitude Estimation NR";
constexpr const char *kCngType = "Random Filler CNG";
constexpr int32_t kDefaultMode = 0;

// A configuration the call path cannot run with: the message, then the
// process ends with status 0 as the service expects of a bad "AFE.cfg".
[[noreturn]] void refuse(const char *message) {
    // The text goes through "%s" so that a percent sign in a message is not taken as a format.
    vizivOraLog("%s", message);
    std::exit(0);
}

bool typeIs(const JsonNode *node, const char *type) {
    // A node without a name matches no type. The comparison is exact, including case.
    const char *name = jsonNodeName(node);
    return name && std::strcmp(name, type) == 0;
}

}  // namespace

// Needs the final mics, frameLength, inLength and bands, so finishVoiceBuffers calls it after the
// rows that set them.
void VoicePath::sizeFrames() {
    const int32_t inputLength = std::max(inLength, 1);
    // With downsampling this holds one sub-block at the input rate, for example 384 samples for a
    // 128-sample sub-block; otherwise it holds the 128 samples themselves.
    micIn = Frame<float>(mics, micDownsample ? inputLength : std::max(frameLength, 1));
    // Sized for three times the processing rate whatever the microphones do, because the reference
    // can arrive at either rate.
    refIn = Frame<float>(1, kDownsampleFactor * std::max(frameLength, 1));
    micWork = Frame<float>(mics, frameLength);
    refWork = Frame<float>(1, frameLength);
    outTime = Frame<float>(1, frameLength);
    micSB = SBFrame(mics, bands);
    refSB = SBFrame(1, bands);
    outSB = SBFrame(1, bands);
    echoSB = SBFrame(1, bands);
    derSB = SBFrame(1, bands);
    derGains.assign(static_cast<size_t>(bands), 1.0f);
    cngFloor.assign(static_cast<size_t>(bands), 0.0f);
    // The row pointer is taken after cngFloor has its size, since assign may move the storage.
    // Resizing cngFloor later without repeating this line would leave the comfort noise generator
    // a dangling pointer.
    cngFloorRows.assign(1, cngFloor.data());
}

// processVoice calls this between frames when it takes resetPending, so no block restarts halfway
// through one. It can also run for the multi-microphone chain while this path is not configured,
// hence the null test on each block.
void VoicePath::resetBlocks() {
    if (micDelay) micDelay->reset();
    if (micRamp) micRamp->reset();
    if (refRamp) refRamp->reset();
    if (res) res->restart();
    if (txAgc) txAgc->reset();
    if (txLimiter) txLimiter->reset();
    if (aec) aec->fullReset();
    if (multiMic) multiMic->reset();
    // Nothing of the last call may reach the new one through the filter
    // states and the banks' histories.
    if (micHpf) micHpf->reset();
    if (refHpf) refHpf->reset();
    if (micAnalysis) micAnalysis->reset();
    if (refAnalysis) refAnalysis->reset();
    if (synthesis) synthesis->reset();
}

// The return value does not tell whether a block was made; built does. It is written only on some
// paths, so the caller must clear it before the call. A null node means the configuration has no
// such row.
bool GenericAFE::buildVoiceRow(int32_t row, JsonNode *node, bool *built) {
    VoicePath &v = *voicePath;
    switch (row) {
    case kRowInputSelector: {
        v.micChannel = 0;
        if (node) readVoipMicChannel(node, &v.micChannel);
        // With three microphones, channels 0 to 2 pass and 3 falls back to 0. The lower bound of
        // one keeps channel 0 valid even when numMics is 0.
        if (v.micChannel < 0 || v.micChannel >= std::max(numMics, 1)) {
            vizivOraLog("VoIP microphone channel %d does not exist; channel 0 is used\n", v.micChannel);
            v.micChannel = 0;
        }
        vizivOraLog("Microphone channel selected for VoIP input: channel %d (index %d)\n", v.micChannel + 1,
                    v.micChannel);
        *built = node != nullptr;
        return true;
    }
    case kRowDereverberator:
        if (!node) {
            vizivOraLog("No DER detected! \n ");
            return true;
        }
        if (!typeIs(node, kCdrType)) refuse("Error: DER Type not supported! \n");
        readCdrDereverberator(node, &v.derRecord);
        // The sub-block code copies micChannel into work channel 0, so the dereverberator's first
        // microphone has to be that same channel. This is why the input selector row must come
        // first.
        if (v.derRecord.mic0 != v.micChannel)
            refuse("Error: Mic input selector and DER's first mic selection do not match! \n");
        // The second microphone is clamped, not refused: with three microphones a mic1 of 5
        // becomes 2, and a negative one becomes 0.
        v.secondMicChannel = std::min(std::max(v.derRecord.mic1, 0), std::max(numMics - 1, 0));
        v.der.reset(new Dereverberator(v.derRecord));
        // Later rows size the delay line, high-pass filter, gain ramp and analysis bank from this,
        // so it must be set before they are built.
        v.mics = 2;
        vizivOraLog("CDR Dereverberator is enabled.\n");
        *built = true;
        return true;
    case kRowLineInFilter:
        return buildLineInFilter(node, built);
    case kRowPreProcess:
        if (!node) return true;
        // The stored value is a linear factor, multiplied straight into the microphone work
        // samples.
        readMicBoostDb(node, &v.micBoost);
        v.micBoostEnabled = true;
        vizivOraLog("Mic VoIP Boost Linear: %f\n", static_cast<double>(v.micBoost));
        *built = true;
        return true;
    case kRowMicInDownsampler:
    case kRowRefInDownsampler:
        return buildVoiceInputDownsampler(row == kRowMicInDownsampler, node, built);
    case kRowMultiMic:
        return buildMultiMic(node, built);
    case kRowFilterBank:
        if (!node) return true;
        vizivOraLog("Getting VoIP configuration\n");
        readDftFilterBank(parser, node, &v.filterBank, &v.synthesisBank, &v.filterCoefficients);
        requireFilterBankStorage(v.filterBank, std::max(numMics, 1));
        // One sub-block is one decimation step of the filter bank, so each sub-block yields one
        // set of sub-bands. An FFT length of 256 gives 128 bands.
        v.frameLength = v.filterBank.m_deciRate;
        v.bands = v.filterBank.m_fftLen / 2;
        v.micDownsample = micRate == fullRate;
        // Microphones at the full rate deliver three input samples for each processed one, so a
        // decimation of 128 takes 384 samples per sub-block.
        v.inLength = v.micDownsample ? VoicePath::kDownsampleFactor * v.frameLength : v.frameLength;
        if (v.frameLength <= 0 || v.bands <= 0 || !filterBankUsable(v.filterBank, v.filterCoefficients)) {
            vizivOraLog("VoIP FilterBank: FFT length %d, decimation %d, %d of %d coefficients: no call uplink\n",
                        v.filterBank.m_fftLen, v.filterBank.m_deciRate, v.filterCoefficients.count,
                        v.filterBank.m_filterLen);
            return true;
        }
        *built = true;
        return true;
    case kRowMicDelay:
        if (!node) return true;
        vizivOraLog("**** Voice Mic Delay Line original config ****\n");
        readTimeDelay(node, &v.micDelayRecord);
        v.micDelayRecord.m_numChannels = 1;
        v.micDelayRecord.m_frameLen = v.frameLength;
        vizivOraLog("**** Mic Delay Line modified config ****\n");
        printTimeDelay(v.micDelayRecord);
        // A negative delay means no delay line; a delay of zero still creates one.
        if (v.micDelayRecord.m_nSamplesToDelay < 0) return true;
        {
            DelayLineConfig line;
            // The delay line runs over every microphone of the work frame.
            line.channels = v.mics;
            line.delay = v.micDelayRecord.m_nSamplesToDelay;
            line.frameLength = v.frameLength;
            v.micDelay.reset(new DelayLine(line));
        }
        *built = true;
        return true;
    case kRowAec:
        if (!node) return true;
        readSbAec(parser, 1, 1, processingRate, v.filterBank, node, &v.aecRecord);
        // Overrides whatever the configuration says, and has to happen before the canceller is
        // constructed from the record.
        v.aecRecord.m_enableRoundRobin = 0;
        vizivOraLog("confAECVoIP enableRoundRobin changed  to: %d\n", 0);
        vizivOraLog("\nInstantiate ALGO_AEC\n");
        v.aec.reset(new SBAEC(v.aecRecord));
        v.aec->setAdapt(true);
        v.aec->setEnabled(true);
        *built = true;
        return true;
    case kRowAgc:
        return buildVoiceAgc(node, built);
    case kRowRes: {
        if (!node) return true;
        // Starts from defaults so that keys missing from this node do not keep values from an
        // earlier read.
        v.resRecord = ResConfig();
        const char *type = nullptr;
        JSONModeConfig mode(kModeNode);
        mode.parseResidualEchoSuppressorForMode(kDefaultMode, node, &v.resRecord, &type);
        v.res = makeResidualEchoSuppressor(type ? type : "", v.resRecord, 1, v.bands);
        *built = true;
        return true;
    }
    case kRowNoiseReductor: {
        if (!node) {
            vizivOraLog("Error: VoIP NR block not found!\n");
            v.nrBypass = true;
            return true;
        }
        if (!typeIs(node, kNrType)) refuse("Error: NR Type not supported!\n");
        const char *type = nullptr;
        readNoiseReductor(node, &v.nrRecord, &type);
        // The band and channel counts follow the filter bank, not the file, because the reductor
        // works on the uplink's single-channel sub-band frames.
        v.nrRecord.numBands = v.bands;
        v.nrRecord.numChannels = 1;
        // Two instances share one record. The estimator measures noise on the canceller's output,
        // before the suppressor alters it; the applier later uses those noise estimates and gains
        // on the signal after suppression and comfort noise.
        v.nrEstimator.reset(new NoiseReductor(v.nrRecord));
        v.nrApplier.reset(new NoiseReductor(v.nrRecord));
        v.nrBypass = v.nrRecord.bypass;
        *built = true;
        return true;
    }
    case kRowCng: {
        if (!node) return true;
        if (!typeIs(node, kCngType)) refuse("Error: CNG type not supported!\n");
        const char *type = nullptr;
        readCng(node, &v.cngRecord, &type);
        v.cngRecord.numBands = v.bands;
        v.cngRecord.numChannels = 1;
        v.cng.reset(new ComfortNoiseGenerator(v.cngRecord));
        *built = true;
        return true;
    }
    case kRowAfr:
        if (!node) return true;
        // Defaults go in first, so keys that the node leaves out still have a value.
        v.afrRecord = defaultAfrConfig();
        readAfr(node, &v.afrRecord);
        v.afr.reset(new AdaptiveFeedbackReducer(v.afrRecord, v.bands));
        v.afr->bypass = v.afrRecord.bypass;
        *built = true;
        return true;
    case kRowHpf:
        // Runs even without a node: the high-pass filter is optional, but the banks and work
        // frames created here are not.
        finishVoiceBuffers(node);
        *built = node != nullptr && v.micHpf != nullptr;
        return true;
    case kRowGainRampUp: {
        // The ramps need the final geometry, so they are skipped unless finishVoiceBuffers ran to
        // its end.
        if (!node || !v.configured) return true;
        GainRampUpConfig record;
        readGainRampUp(node, &record);
        v.micRamp.reset(new GainRampUp(record, v.mics, v.frameLength, processingRate));
        v.refRamp.reset(new GainRampUp(record, 1, v.frameLength, processingRate));
        *built = true;
        return true;
    }
    case kRowTxLimiter:
        if (!node || !v.configured) return true;
        parseLimiterConfig(node, &v.limiterRecord);
        v.txLimiter.reset(new MchLimiter(1, v.frameLength, processingRate, 0));
        v.txLimiter->applySettings(v.limiterRecord);
        *built = true;
        return true;
    default:
        return true;
    }
}

bool GenericAFE::buildLineInFilter(JsonNode *node, bool *built) {
    VoicePath &v = *voicePath;
    if (!node) {
        vizivOraLog("Line In Filter is not found in AFE.cfg\n");
        return true;
    }
    bool bypass = false;
    readBiquadBlock(parser, node, &v.lineInCoefficients, &bypass);
    // The playback geometry is the starting value, and the node's own tags may replace it.
    v.lineInChannels = workingRefs;
    v.lineInFrameLength = playbackFrameLength;
    readTagInt(&v.lineInChannels, node, "NumChannels", 0);
    readTagInt(&v.lineInFrameLength, node, "FrameLength", 0);
    // At least one complete biquad stage and a positive geometry are needed before the filter and
    // its frame are created.
    if (v.lineInCoefficients.count < kBiquadSetFloats || v.lineInChannels <= 0 || v.lineInFrameLength <= 0) {
        vizivOraLog("Line In Filter: %d coefficients for %d channels of %d samples: no filter\n",
                    v.lineInCoefficients.count, v.lineInChannels, v.lineInFrameLength);
        return true;
    }
    v.lineInFilter.reset(new BiquadCascadeFilter(v.lineInFrameLength, v.lineInChannels, 1,
                                                 v.lineInCoefficients.floats(), true, bypass));
    v.lineInFrame = Frame<float>(v.lineInChannels, v.lineInFrameLength);
    vizivOraLog("Line In Filter is enabled in AFE.cfg: NumChannels: %d\t FrameSize: %d\n", v.lineInChannels,
                v.lineInFrameLength);
    *built = true;
    return true;
}

bool GenericAFE::buildVoiceAgc(JsonNode *node, bool *built) {
    VoicePath &v = *voicePath;
    if (!node) {
        vizivOraLog("AGC definition not found in Voice definition\n");
        return true;
    }
    // Starting from the refused type means that a node from which no type is read ends in refuse
    // below.
    int32_t type = kAgcRefused;
    JSONModeConfig mode(kModeNode);
    mode.parseGainControlTypeForMode(kDefaultMode, node, &type);
    if (type == kAgcSubband) {
        vizivOraLog("Subband AGC Selected\n");
        readSubbandAgc(node, &v.subbandAgcRecord);
        v.subbandAgcRecord.numBands = v.bands;
        v.subbandAgc.reset(new SubbandAgc(v.subbandAgcRecord));
        v.fullbandAgc = false;
    } else if (type == kAgcFullband) {
        vizivOraLog("Full-band AGC Selected\n");
        readFullbandAgc(node, &v.voipAgcRecord);
        // Fills in the geometry that the record's keys do not carry, so it must come before the
        // constructor.
        prepareTxAgcRecord(v.voipAgcRecord, v.bands, v.frameLength, processingRate);
        v.txAgc.reset(new VoipAgc(v.voipAgcRecord));
        v.fullbandAgc = true;
        // Selects gain control on the synthesised time signal. While this is set, cancelVoiceEcho
        // skips the sub-band AGC and scales the comfort noise floor by this AGC's last gain.
        v.useTxAgc = true;
        v.configuredTxAgcBypass = v.voipAgcRecord.m_bypass;
    } else {
        refuse("Invalid AGC type specified in AFE.cfg\n");
    }
    *built = true;
    return true;
}

// Creates what depends on the finished geometry. An early return leaves configured false, and
// processVoice then copies the selected microphone to the output unless the multi-microphone chain
// handles the frame.
void GenericAFE::finishVoiceBuffers(JsonNode *hpfNode) {
    VoicePath &v = *voicePath;
    const float *down = voiceDownsamplerCoefficients(true);
    const float *refDown = voiceDownsamplerCoefficients(false);
    if (v.micDownsample && !down) {
        vizivOraLog("VoIP: the microphones arrive at %d Hz and no \"Downsampler\" is defined: no call uplink\n",
                    micRate);
        return;
    }
    if (v.micDownsample)
        v.micDownsampler.reset(new Resampler(v.inLength, v.mics, VoicePath::kDownsampleFactor, down, true));
    // Independent of micDownsample, since the reference may come at either rate. Without this
    // block, processVoiceSubBlock rejects a reference frame of triple length.
    if (refDown)
        v.refDownsampler.reset(new Resampler(VoicePath::kDownsampleFactor * v.frameLength, 1,
                                             VoicePath::kDownsampleFactor, refDown, true));
    if (hpfNode) {
        bool bypass = false;
        readBiquadBlock(parser, hpfNode, &v.hpfCoefficients, &bypass);
        // Too few coefficients for one stage means no high-pass filter, but the rest of the path
        // is still built.
        if (v.hpfCoefficients.count >= kBiquadSetFloats) {
            v.micHpf.reset(new BiquadCascadeFilter(v.frameLength, v.mics, 1, v.hpfCoefficients.floats(), true, bypass));
            // Uses the microphone filter's coefficients, so both canceller inputs get the same
            // response.
            v.refHpf.reset(new BiquadCascadeFilter(v.frameLength, 1, 1, v.hpfCoefficients.floats(), true, bypass));
        }
    }
    v.micAnalysis.reset(new AnalysisBank(v.mics, v.filterBank));
    v.refAnalysis.reset(new AnalysisBank(1, v.filterBank));
    // The synthesis bank is used only if it has its own filter; otherwise the analysis filter
    // serves both directions.
    const ConfDFTFilterBank &synthesis = v.synthesisBank.m_filterPtr ? v.synthesisBank : v.filterBank;
    v.synthesis.reset(new SynthesisFront(1, synthesis, 0));
    v.sizeFrames();
    // Set last, because the later rows and processVoice take it as proof that the banks and frames
    // exist.
    v.configured = true;
}

}  // namespace voxdsp
