/*
 * Groups 128-sample frames of microphone and reference audio into blocks of four for the FlexBF
 * engine and plays the engine's latest block back one frame per call. The engine runs when the
 * input slot wraps to 0, so output lags input by one block. It has to be initialised before the
 * first reset, because a reset already calls it. Two smaller blocks follow: one glides a gain
 * towards a target once per frame, the other turns decibel offsets into linear gains when it is
 * built.
 */
#include "voxdsp/call_blocks.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "flexbf/entry.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {
// Decibels of amplitude, hence the divisor 20: 20 dB gives 10 and -6 dB about 0.501.
float dbToFactor(float db) { return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0)); }

// What the FlexBF engine works on.
constexpr int32_t kEngineFrame = 128;
constexpr int32_t kEngineMics = 4;
constexpr int32_t kEngineRefs = 1;
constexpr int32_t kEngineMaskBins = 128;
constexpr int32_t kFramesPerBlock = 4;

// Copies `count` samples of each of `rows` channels of `frame` into rows of
// `block` (row stride `stride`) at `offset`.
void gather(const Frame<float> &frame, int32_t rows, int32_t count, float *block, int32_t stride, int32_t offset) {
    const int32_t n = std::min(count, frame.capacity);
    for (int32_t c = 0; c < std::min(rows, frame.channels); ++c)
        for (int32_t i = 0; i < n; ++i) block[c * stride + offset + i] = frame.at(c, i);
}
}  // namespace

// auxOut has room for at least 128 values even when frameLength is shorter, because
// getAuxAverage() reads that many. A negative length counts as 0.
FlexBF::FlexBF(int32_t mics, int32_t refs, int32_t length)
    : frameLength(std::max(length, 0)), blockLength(kFramesPerBlock * frameLength), numMics(mics), numRefs(refs),
      micBlock(static_cast<size_t>(kEngineMics) * blockLength), refBlock(blockLength), outBlock(blockLength),
      auxOut(std::max(frameLength, kEngineMaskBins)), asrBlock(blockLength), asrCopy(blockLength) {
    afeLog("Setting up FlexBF... \n");
    if (length != kEngineFrame) afeLog("Incorrect Process Frame Length %d for FlexBF, expected 128 @ 8ms!\n", length);
    if (mics != kEngineMics || refs != kEngineRefs)
        afeLog("Incorrect numMics %d or numRefs %d for FlexBF, expected 4 mics and 1 ref!\n", mics, refs);
    flexbf::flexBfEntryInit();
    reset();
    afeLog("Completed instantiating FlexBF \n");
}

bool FlexBF::engineFits() const { return frameLength == kEngineFrame; }

void FlexBF::runEngine(int32_t resetFlag) {
    // With another frame length the engine is skipped and outBlock keeps its initial zeros, so
    // process() puts out silence.
    if (!engineFits()) return;
    flexbf::flexBfEntry(micBlock.data(), refBlock.data(), static_cast<uint8_t>(mode), resetFlag, outBlock.data(),
                        auxOut.data());
}

void FlexBF::reset() {
    afeLog("FlexBF Blk Reset \n");
    inputSlot = outputSlot = 0;
    asrReady = asrActive = false;
    asrSlot = 0;
    std::fill(micBlock.begin(), micBlock.end(), 0.0f);
    std::fill(refBlock.begin(), refBlock.end(), 0.0f);
    std::fill(auxOut.begin(), auxOut.end(), 0.0f);
    runEngine(1);
}

void FlexBF::process(const Frame<float> &mic, const Frame<float> &ref, Frame<float> &out) {
    const int32_t offset = inputSlot * frameLength;
    gather(mic, kEngineMics, frameLength, micBlock.data(), blockLength, offset);
    gather(ref, kEngineRefs, frameLength, refBlock.data(), blockLength, offset);
    inputSlot = (inputSlot + 1) % framesPerBlock;
    if (out.channels > 0) {
        const int32_t n = std::min(frameLength, out.capacity);
        for (int32_t i = 0; i < n; ++i) out.at(0, i) = outBlock[outputSlot * frameLength + i];
    }
    outputSlot = (outputSlot + 1) % framesPerBlock;
    // Runs after the output copy, since the last slot's output must still come from the old block.
    // After a reset, the first frame's result is read in the fifth call, 4 x 128 = 512 samples
    // later.
    if (inputSlot == 0) runEngine(0);
}

void FlexBF::readAsrOutput(Frame<float> &frame) {
    afeLog("MultiMic VOIP: ASR buffer not available. Resetting sendOut for ASR!!");
    for (int32_t c = 0; c < frame.channels; ++c)
        for (int32_t i = 0; i < std::min(frame.length, frame.capacity); ++i) frame.at(c, i) = 0.0f;
}

float FlexBF::getAuxAverage() const {
    const float sum = std::accumulate(auxOut.begin(), auxOut.begin() + kEngineMaskBins, 0.0f);
    return sum / static_cast<float>(kEngineMaskBins);
}

AdaptiveDLattenuator::AdaptiveDLattenuator(const AdlaConfig &config)
    : attackCoef(config.attack), decayCoef(config.decay), minGain(config.minGain),
      volumeStepThreshold(config.volumeIndexThreshold) {}

void AdaptiveDLattenuator::reset() {
    attenuate = false;
    gain = unityGain;
    volumeStep = 0;
}

void AdaptiveDLattenuator::process(Frame<float> &frame) {
    // Below the threshold the frame passes unchanged and the gain stays frozen where it was.
    if (volumeStep < volumeStepThreshold) return;
    // One step per frame, not per sample: from gain 1, with minGain 0.5 and decayCoef 0.1, the
    // gain goes to 0.95 and then 0.905.
    if (attenuate)
        gain += (minGain - gain) * decayCoef;
    else
        gain += (unityGain - gain) * attackCoef;
    for (int32_t c = 0; c < frame.channels; ++c)
        for (int32_t i = 0; i < frame.length; ++i) frame.at(c, i) *= gain;
}

// Members initialise in the order the class declares them, so each dB offset must be declared
// before the gain computed from it.
ChannelReMapper::ChannelReMapper(int32_t outputs, int32_t inputs, const ChannelRemapperConfig &config)
    : outputChannels(outputs), inputChannels(inputs), ttsOffsetDb(config.m_gainCompensationOffsetTTS_dB),
      musicSingleOffsetDb(config.m_gainCompensationOffsetMusicSingle_dB),
      musicTupleOffsetDb(config.m_gainCompensationOffsetMusicTuple_dB), ttsGain(dbToFactor(ttsOffsetDb)),
      musicSingleGain(dbToFactor(musicSingleOffsetDb)), musicTupleGain(dbToFactor(musicTupleOffsetDb)),
      bypass(config.m_bypassChannelRemapper) {
    afeLog("ChannelReMapper: Setting up ChannelRemapper... \n");
    afeLog("ChannelReMapper: Completed instantiating ChannelRemapper \n");
}

}  // namespace voxdsp
