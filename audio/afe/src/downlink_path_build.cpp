// Building the call downlink from the "Playback VOIP" rows of "AFE.cfg", and
// the compensation filters the downlink and the uplink share.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "afe_control.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "mic_path.h"
#include "playback_path.h"
#include "voice_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/conf_detector_eq.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_levelling.h"
#include "voxdsp/conf_mixer.h"
#include "voxdsp/fir_equalizer.h"

namespace voxdsp {
namespace {

// Builds the call downlink block by block: startDownlinkPath creates an empty path with the
// playback geometry, then buildDownlinkRow reads one configuration node at a time, picked by row
// number, and stores the resulting block in that path. Rows depend on each other through the
// shared path: the resampler row has to come before the filter bank row, and the bank row before
// the noise reduction and AGC rows, which take its band count. Blocks for the reduced-rate loop
// get one channel and the call's sub-block length, the others the full playback frame. The
// makeCompensationFilter helper also serves the uplink's filter.
enum DownlinkRow {
    kRowEq = 71,
    kRowPreProcessGain = 76,
    kRowRfrFilter = 77,
    kRowAttenuator = 78,
    kRowResampler = 79,
    kRowFilterBank = 80,
    kRowNoiseReductor = 81,
    kRowFullbandNr = 82,
    kRowOutputTrim = 83,
    kRowNdvcGain = 84,
    kRowAgc = 85,
    kRowRxMbc = 86,
    kRowMbcl = 87,
    kRowLimiter = 88,
    kRowDriverMblFirst = 89,
    kRowDriverMblLast = 92,
    kRowSfrFilter = 108,
    kRowMatrixMixer = 121,
    kRowDriverEq = 145,
};

// The type names are compared byte for byte with strcmp, so a difference in case or spacing in the
// configuration makes a type unsupported.
constexpr const char *kRxFir = "VOIP Rx FIR";
constexpr const char *kTxFir = "VOIP Tx FIR";
constexpr const char *kTxIir = "VOIP Tx Parametric IIR";
constexpr const char *kRxIir = "VOIP Rx Parametric IIR";
constexpr const char *kRxNrType = "VOIP Rx Recursive Magnitude Estimation NR";
constexpr float kNdvcSmoothing = 0.96f;
constexpr int32_t kMixerBiquads = 4;
constexpr int kRequired = 1;

// The attenuator's defaults before "AFE.cfg" is read.
constexpr float kAdlaAttack = 0.03125f, kAdlaDecay = 0.5f, kAdlaMinGain = 0.5f;

// A configuration the downlink cannot run with: the message, then the
// process ends with status 0 as the service expects of a bad "AFE.cfg".
[[noreturn]] void refuse(const char *message) {
    // The message goes through "%s" so that a percent sign in it is not taken as a format
    // directive.
    vizivOraLog("%s", message);
    std::exit(0);
}

// Neither argument may be null, since strcmp would read through it; callers replace or test a
// missing name first.
bool named(const char *name, const char *type) { return std::strcmp(name, type) == 0; }

}  // namespace

// The flag behind reducedRate is written for a received parametric filter alone. With the other
// types it keeps the caller's value, so a FIR in the RFR row leaves the path's initial false and
// runs on the full frame.
std::unique_ptr<AfeBlock> makeCompensationFilter(const AfeConfigFile &config, const JsonNode *node,
                                                 const CompensationGeometry &g, bool *reducedRate) {
    const char *name = jsonNodeName(node);
    if (!name) name = "";
    if (named(name, kRxFir) || named(name, kTxFir)) {
        FirEqConfig record;
        readFirConfiguration(config, node, &record, 0);
        return std::unique_ptr<AfeBlock>(new FirEqualizer(g.frameLength, g.channels, record));
    }
    if (named(name, kTxIir) || named(name, kRxIir)) {
        const bool received = named(name, kRxIir);
        ConfParametricEQ record;
        record.frameLength = g.frameLength;
        record.numChannels = g.channels;
        // The rate is filled in before the file is read, so the comparison below sees the
        // geometry's own rate unless reading replaces it.
        record.samplingRate = g.rate;
        record.commonCoefficients = true;
        readParametricEQFile(config, node, &record);
        if (received && reducedRate) {
            *reducedRate = false;
            // For example, with a processing rate of 16000, a full rate of 48000 and a tuning for
            // 16000, a filter asked for as 2 channels of 480 samples is built as 1 channel of
            // reducedLength samples, and the flag sends it into the loop.
            if (record.samplingRate == g.processingRate) {
                record.frameLength = g.reducedLength;
                record.numChannels = 1;
                *reducedRate = true;
            }
        }
        return std::unique_ptr<AfeBlock>(new ParametricEQ(record));
    }
    vizivOraLog("Error: VoIP RFR/SFR compensation filter type '%s' not supported!\n", name);
    return nullptr;
}

// Each block is optional, so each is tested before its reset. The caller in resetVoIPPlayback
// holds the playback lock, which keeps these resets from running in the middle of a speaker frame.
void DownlinkPath::resetBlocks() {
    if (eq) eq->reset();
    if (rfrFilter) rfrFilter->reset();
    if (agc) agc->reset();
    if (fullbandNr) fullbandNr->reset();
    if (mbcl) mbcl->reset();
    if (outputTrim) {
        // The trim's reset returns it to 0 dB: its configured gain is set again.
        outputTrim->reset();
        outputTrim->setGainDb(outputTrimDb);
    }
    // Nothing of the last call may reach the new one through the
    // resamplers' and banks' histories.
    if (downsampler) downsampler->reset();
    if (upsampler) upsampler->reset();
    if (analysis) analysis->reset();
    if (synthesis) synthesis->reset();
}

// The index is stored even when no block uses it yet, because the attenuator row reads it when it
// builds its block later.
void DownlinkPath::applyVolume(int32_t volume) {
    volumeIndex = volume;
    if (attenuator) attenuator->setVolumeStep(volume);
    // The equaliser can be a FIR or a parametric filter, and only one that is a VolumeFirBlock
    // takes the volume. The cast gives null for another type and for an absent equaliser, so both
    // are skipped.
    if (auto *fir = dynamic_cast<VolumeFirBlock *>(eq.get())) fir->setVolume(volume);
}

// Returns true for each row, also when a block is left out; whether one was created is told
// through built, which a missing node leaves untouched. The path is dereferenced at once, so
// startDownlinkPath must have run before.
bool GenericAFE::buildDownlinkRow(int32_t row, JsonNode *node, bool *built) {
    DownlinkPath &d = *downlinkPath;
    // The sub-block length comes from the uplink's voice path, which therefore has to exist before
    // these rows are built. Without it V is 0 and the filter bank row declines to build its banks.
    const int32_t V = voicePath ? voicePath->frameLength : 0;
    d.voipFrameLength = V;
    const CompensationGeometry reduced{1, processingRate, V, processingRate, V};
    switch (row) {
    case kRowEq:
        if (!node) return true;
        // A null flag skips the rate check: this filter runs in the loop alone, so it is built for
        // one channel of V samples whatever rate its tuning names.
        d.eq = makeCompensationFilter(parser, node, reduced, nullptr);
        *built = d.eq != nullptr;
        return true;
    case kRowPreProcessGain: {
        if (!node) return true;
        float gainDb = 0.0f;
        parseOutputTrim(node, &gainDb);
        d.preProcessGain.reset(new GainStage(1, d.frameLength, false));
        d.preProcessGain->setGainDb(gainDb);
        *built = true;
        return true;
    }
    case kRowRfrFilter: {
        if (!node) return true;
        const CompensationGeometry full{d.outChannels, d.rate, d.frameLength, processingRate, V};
        // Asked for at full rate first; the helper may switch it to the loop's geometry, and
        // reducedRateRfr then tells the processing code which place to run it in.
        d.rfrFilter = makeCompensationFilter(parser, node, full, &d.reducedRateRfr);
        *built = d.rfrFilter != nullptr;
        return true;
    }
    case kRowAttenuator:
        if (!node) return true;
        d.adlaRecord = AdlaConfig();
        d.adlaRecord.attack = kAdlaAttack;
        d.adlaRecord.decay = kAdlaDecay;
        d.adlaRecord.minGain = kAdlaMinGain;
        d.adlaRecord.volumeIndexThreshold = 0;
        // Prefilled with the full rate, so the attenuator stays outside the loop unless the row
        // names the processing rate.
        d.adlaRecord.samplingRate = d.rate;
        readAdla(node, &d.adlaRecord);
        d.reducedRateAdla = d.adlaRecord.samplingRate == processingRate;
        // The attenuator follows the uplink suppressor's double-talk decision.
        if (!voicePath || !voicePath->res) return true;
        d.attenuator.reset(new AdaptiveDLattenuator(d.adlaRecord));
        d.attenuator->reset();
        // The step is set after the reset so that the attenuator starts from the volume the path
        // already holds.
        d.attenuator->setVolumeStep(d.volumeIndex);
        *built = true;
        return true;
    case kRowResampler: {
        // Cleared first, so that each early return below leaves the loop switched off.
        d.downlinkResampling = false;
        if (!node) return true;
        bool bypass = false;
        readBiquadBlock(parser, node, &d.resamplerCoefficients, &bypass);
        const int32_t L = d.frameLength, K = DownlinkPath::kResampleFactor;
        // A frame shorter than the factor would give a reduced frame of L / K = 0 samples, so such
        // a geometry gets no loop.
        if (d.resamplerCoefficients.count < kBiquadSetFloats || L < K) {
            vizivOraLog("VoIP Rx resampler: %d coefficients for frames of %d samples: no resamplers\n",
                        d.resamplerCoefficients.count, L);
            return true;
        }
        // Both resamplers use the same coefficients, kept in the path because they must outlive
        // them. A frame of 480 samples goes down to 160, and the upsampler is sized for those 160
        // on its input.
        d.downsampler.reset(new Resampler(L, 1, K, d.resamplerCoefficients.floats(), true));
        d.upsampler.reset(new Resampler(L / K, 1, K, d.resamplerCoefficients.floats(), true));
        d.work = Frame<float>(1, L / K);
        d.downlinkResampling = true;
        *built = true;
        return true;
    }
    case kRowFilterBank:
        if (!node) return true;
        vizivOraLog("Getting VoIP Rx configuration\n");
        // A missing resampler here ends the process, while an unusable bank further down is only
        // logged and leaves the banks out.
        if (!d.downsampler || !d.upsampler)
            refuse("Error: VoIP Rx filterbank requires VOIP Rx downsampler and upsampler. Please enable them.\n");
        readDftFilterBank(parser, node, &d.filterBank, &d.synthesisBank, &d.filterCoefficients);
        requireFilterBankStorage(d.filterBank, 1);
        // The banks work on the loop's sub-blocks: their hop must be the call's.
        if (d.filterBank.m_deciRate != V || V <= 0 || d.filterBank.m_fftLen <= 0 ||
            !filterBankUsable(d.filterBank, d.filterCoefficients)) {
            vizivOraLog("VoIP Rx FilterBank: FFT length %d, decimation %d for sub-blocks of %d: no banks\n",
                        d.filterBank.m_fftLen, d.filterBank.m_deciRate, V);
            return true;
        }
        // Half the FFT length, for example 128 bands for an FFT of 256. The noise reduction and
        // AGC rows copy this value, so it must be set before them.
        d.bands = d.filterBank.m_fftLen / 2;
        d.analysis.reset(new AnalysisBank(1, d.filterBank));
        // The synthesis uses its own filter when one was read and otherwise shares the analysis
        // bank's record.
        d.synthesis.reset(new SynthesisFront(1, d.synthesisBank.m_filterPtr ? d.synthesisBank : d.filterBank, 0));
        d.workSB = SBFrame(1, d.bands);
        *built = true;
        return true;
    case kRowNoiseReductor: {
        if (!node) return true;
        if (!d.analysis || !d.synthesis)
            refuse("Error: VoIP Rx noise reduction requires filterbank analysis and systhesis. Please enable them.\n");
        const char *type = nullptr;
        d.nrRecord = NoiseReductorConfig();
        readNoiseReductor(node, &d.nrRecord, &type);
        // Bands and channels are set after reading, so the real bank geometry wins over anything
        // the row may have put there.
        d.nrRecord.numBands = d.bands;
        d.nrRecord.numChannels = 1;
        if (!type || !named(type, kRxNrType)) {
            vizivOraLog("Error: Noise reduction type '%s' not supported!\n", type ? type : "");
            return true;
        }
        d.nr.reset(new NoiseReductor(d.nrRecord));
        // The configured bypass is also published to the control state, because the processing
        // code prefers the control side's value. The full-band row writes the same two places, so
        // whichever of the two is built last decides.
        d.nrBypass = d.nrRecord.bypass;
        controlState().rxNrBypass = d.nrBypass ? 1 : 0;
        *built = true;
        return true;
    }
    case kRowFullbandNr:
        if (!node) return true;
        d.fullbandNrRecord = RxFullbandNrConfig();
        readRxFullbandNr(node, &d.fullbandNrRecord);
        d.fullbandNr.reset(new RxFullbandNR(d.fullbandNrRecord));
        d.nrBypass = d.fullbandNrRecord.bypass;
        controlState().rxNrBypass = d.nrBypass ? 1 : 0;
        *built = true;
        return true;
    case kRowOutputTrim:
        if (!node) return true;
        // The gain is kept in the path as well as in the stage, since resetBlocks has to apply it
        // again.
        parseOutputTrim(node, &d.outputTrimDb);
        d.outputTrim.reset(new GainStage(d.outChannels, d.frameLength, true));
        d.outputTrim->setGainDb(d.outputTrimDb);
        *built = true;
        return true;
    case kRowNdvcGain:
        if (!node) return true;
        // The microphone path must be built before this row, or the NDVC's own thresholds are not
        // found and the row's values are used instead.
        if (micPath && micPath->ndvc) {
            // The NDVC's own record holds the far-end thresholds.
            d.farEndSnrThreshold = micPath->ndvcRecord.voipFarEndSNRThresh;
            d.farEndPauseFrames = freezeFrames(micPath->ndvcRecord.voipFarEndPauseMaxDuration, micRate, m_deciRate);
        } else {
            float pauseSeconds = 0.0f;
            parseVoipFarEndConfig(node, &d.farEndSnrThreshold, &pauseSeconds);
            d.farEndPauseFrames = freezeFrames(pauseSeconds, micRate, m_deciRate);
            controlState().ndvcFreeze = false;
        }
        d.ndvcFreezeCounter = 0;
        d.ndvcGain.reset(new SmoothedGain(1, V, false, kNdvcSmoothing));
        d.ndvcGain->setGainDb(0.0f);
        d.ndvcGain->settle();
        *built = true;
        return true;
    case kRowAgc:
        if (!node) return true;
        d.agcRecord = VoipAgcConfig();
        readFullbandAgc(node, &d.agcRecord);
        // These fields are written after the row is read, so that direction, bands and sub-block
        // geometry follow the path and not the configuration.
        d.agcRecord.m_txPath = false;
        d.agcRecord.numBands = d.bands;
        d.agcRecord.channelCount = 1;
        d.agcRecord.frameLength = V;
        d.agcRecord.sampleRate = processingRate;
        d.agc.reset(new VoipAgc(d.agcRecord));
        d.configuredRxAgcBypass = d.agcRecord.m_bypass;
        *built = true;
        return true;
    case kRowRxMbc:
        if (!node) return true;
        d.rxMbcRecord = ConfGenericMBC();
        parseGenericMBC(node, &d.rxMbcRecord);
        // Sized for the loop and run as a compressor, unlike the driver blocks below, which take
        // full frames at the playback rate and run as limiters.
        d.rxMbc.reset(new GenericMBC(V, processingRate, d.rxMbcRecord, GenericMBC::kCompressor));
        *built = true;
        return true;
    case kRowMbcl:
        return buildDownlinkMbcl(node, built);
    case kRowLimiter:
        if (!node) return true;
        parseLimiterConfig(node, &d.limiterRecord);
        d.limiter.reset(new MchLimiter(d.inChannels, V, processingRate, 0));
        d.limiter->applySettings(d.limiterRecord);
        *built = true;
        return true;
    case kRowSfrFilter:
        // The uplink's filter is built from the downlink's rows but owned by the voice path, so it
        // is skipped when there is none.
        if (!node || !voicePath) return true;
        voicePath->sfrFilter = makeCompensationFilter(parser, node, reduced, nullptr);
        *built = voicePath->sfrFilter != nullptr;
        return true;
    case kRowMatrixMixer: {
        if (!node) return true;
        ConfMatrixMixer record;
        record.bypass = false;
        record.frameLength = d.frameLength;
        record.samplingRate = d.rate;
        record.numInputChannels = d.inChannels;
        record.numOutputChannels = d.outChannels;
        record.numBiquads = kMixerBiquads;
        parseMatrixMixer(parser, node, &record);
        d.matrixMixer.reset(new MatrixMixer(record));
        *built = true;
        return true;
    }
    case kRowDriverEq: {
        if (!node) return true;
        ConfParametricEQ record;
        record.frameLength = d.frameLength;
        record.numChannels = d.outChannels;
        record.samplingRate = d.rate;
        record.commonCoefficients = false;
        parseExternalParametricEQ(parser, node, &record, speakerManufacturer);
        d.driverEq.reset(new ParametricEQ(record));
        *built = true;
        return true;
    }
    default:
        // Rows 89 to 92 map to indices 0 to 3, so row 91 fills record and block 2. Any other row
        // number ends here with nothing built.
        if (row < kRowDriverMblFirst || row > kRowDriverMblLast || !node) return true;
        {
            ConfGenericMBC &record = d.driverMblRecords[row - kRowDriverMblFirst];
            parseGenericMBC(node, &record);
            d.driverMbl[row - kRowDriverMblFirst].reset(
                new GenericMBC(d.frameLength, d.rate, record, GenericMBC::kLimiter));
        }
        *built = true;
        return true;
    }
}

// The downlink "MBCL" runs in the reduced-rate loop when its first tuning is
// for the processing rate; its block is built from the last tuning.
bool GenericAFE::buildDownlinkMbcl(JsonNode *node, bool *built) {
    DownlinkPath &d = *downlinkPath;
    if (!node) return true;
    const JsonNode *files = readTagNode(node, "External Config", kRequired);
    const int32_t count = files ? countJsonChildren(files) : 0;
    d.mbclCount = count;
    d.mbclConfigs.assign(static_cast<size_t>(std::max(count, 0)), ConfMBCL());
    // Only the first tuning decides the rate, so it alone starts from the full rate; unless
    // reading changes it, the block stays outside the loop.
    if (!d.mbclConfigs.empty()) d.mbclConfigs.front().m_samplingRate = d.rate;
    parseMBCLConfigList(parser, node, &d.mbclConfigs, nullptr);
    // This points into the vector, so the list must not be resized while a block built from it is
    // in use.
    const ConfMBCL *last = d.mbclConfigs.empty() ? nullptr : &d.mbclConfigs.back();
    d.reducedRateMbcl = !d.mbclConfigs.empty() && d.mbclConfigs.front().m_samplingRate == processingRate;
    if (d.reducedRateMbcl)
        d.mbcl.reset(new MultiBandCompLimiter(last, 1, d.voipFrameLength, processingRate));
    else
        d.mbcl.reset(new MultiBandCompLimiter(last, d.inChannels, d.frameLength, d.rate));
    parseSpeakerPowerModes(node, &d.powerModes, count);
    if (playbackPath) {
        // Index and mode follow the last tuning, the one the block was built from: three tunings
        // give index 2, none gives index 0 and mode 0.
        playbackPath->powerModeIndex = std::max(count - 1, 0);
        playbackPath->powerMode = d.powerModes.empty() ? 0 : d.powerModes.back();
    }
    *built = true;
    return true;
}

// Replacing the path destroys the blocks of an earlier build, so this runs before the first row.
// Negative geometry becomes 0, and the last output keeps at least one sample so that it is never
// an empty frame.
void GenericAFE::startDownlinkPath() {
    downlinkPath.reset(new DownlinkPath());
    DownlinkPath &d = *downlinkPath;
    d.inChannels = std::max(playbackInChannels, 0);
    d.outChannels = std::max(playbackOutChannels, 0);
    d.frameLength = std::max(playbackFrameLength, 0);
    d.rate = fullRate;
    d.processingRate = processingRate;
    d.lastOutput = Frame<float>(std::max(d.outChannels, 1), std::max(d.frameLength, 1));
    if (control) d.volumeIndex = control->volumeIndex;
}

}  // namespace voxdsp
