/*
 * Turns blocks of multichannel audio into a spatial mix. process() runs the whole filter chain in
 * runChain() and then writes its result, the delayed and equalised input of the bypass path, or a
 * one-block crossfade between the two. Enable, bypass and tuple mode each have a requested and a
 * current value: a block works with the current ones, looks at the bypass request to start a fade,
 * and adopts the requests at its end. One mutex covers the filters, the gain, the EQ index and the
 * capture files, so a setter that touches them waits for a running block.
 */
#include "voxdsp/spatial_audio.h"

#include <algorithm>
#include <cstring>

#include "port/port_path.h"
#include "voxdsp/afe_log.h"

namespace voxdsp {
namespace {

constexpr const char *kName = "SpatialAudioProcessing";
constexpr size_t kAlignment = 16;
// One coefficient set is twenty floats; buffer sizes, set counts and the number of coefficient
// channels are all derived from this.
constexpr int32_t kSetFloats = 20;
constexpr int32_t kStereo = 2;
constexpr int32_t kExtracted = 5;
constexpr int32_t kWavFloatBytes = 4;

// Capture files, in the order of the stages that write them.
enum Capture {
    // The values index both kCapturePaths and captures_, so a new entry needs its path at the same
    // position in the table and a matching kCaptureFiles.
    kMono, kCce, kXoverLow, kXoverHigh, kXtc, kXtcDelay, kSideLow, kSideHigh, kContentMix, kSideGain, kCentreMix,
    kSpectrum, kDelayInput, kDelayedDownmix, kDelayedCentre, kBypassEq, kFinal
};
constexpr const char *kCapturePaths[SpatialAudioProcessing::kCaptureFiles] = {
    "/data/vizivora/SpatialMono.wav", "/data/vizivora/SpatialCCE.wav",
    "/data/vizivora/SpatialXoverLow.wav", "/data/vizivora/SpatialXoverHigh.wav",
    "/data/vizivora/SpatialXTC.wav", "/data/vizivora/SpatialXTCDelay.wav",
    "/data/vizivora/SpatialSideContentEQLow.wav", "/data/vizivora/SpatialSideContentEQHigh.wav",
    "/data/vizivora/SpatialContentMixer.wav", "/data/vizivora/SpatialSideContentGain.wav",
    "/data/vizivora/SpatialCenterMixer.wav", "/data/vizivora/SpatialSpectrumMatchingEQ.wav",
    "/data/vizivora/SpatialDelayInput.wav", "/data/vizivora/SpatialDelayedDownmix.wav",
    "/data/vizivora/SpatialDelayedCenter.wav", "/data/vizivora/SpatialBypassEQ.wav",
    "/data/vizivora/SpatialFinalOutput.wav"};

// setCaptureState() opens a file with this channel count and capture() interleaves by it. Both
// must ask here, or the samples would not line up with the file's format.
int32_t captureChannels(int32_t file) {
    if (file == kCce) return kExtracted;
    if (file == kDelayedDownmix || file == kDelayedCentre) return 1;
    return kStereo;
}

std::unique_ptr<DelayLine> makeDelay(int32_t channels, int32_t delay, int32_t frameLength) {
    DelayLineConfig c;
    c.channels = channels;
    c.delay = delay;
    c.frameLength = frameLength;
    return std::unique_ptr<DelayLine>(new DelayLine(c));
}

// Returns null for a stage that is absent or has no sets, which the chain treats as "not there".
// Separate coefficients per channel need twice the values: two sets give 2 * 20 = 40 floats when
// common and 80 when not.
std::unique_ptr<BiquadCascadeFilter> makeIir(const SpatialIirStage &stage, std::vector<float> &owned,
                                             int32_t frameLength) {
    if (!stage.present || stage.numSets <= 0) return nullptr;
    const size_t needed = static_cast<size_t>(stage.numSets * kSetFloats * (stage.common ? 1 : kStereo));
    // The filter is given a pointer into this vector, so the caller passes a member that lives
    // beside the filter, and the resize has to come before data() is taken.
    owned = stage.coefficients;
    if (owned.size() < needed) {
        afeLog("%s: crossover of %d values, %d needed; the rest is zero\n", kName, static_cast<int>(owned.size()),
               static_cast<int>(needed));
        owned.resize(needed, 0.0f);
    }
    return std::unique_ptr<BiquadCascadeFilter>(
        new BiquadCascadeFilter(frameLength, kStereo, stage.numSets, owned.data(), stage.common));
}

// Frames are planar: channel c starts at c * capacity, not c * length. The caller must keep n
// within both capacities, since nothing is checked here.
void addInto(Frame<float> &to, const Frame<float> &from, int32_t toChannel, int32_t fromChannel, int32_t n) {
    float *d = to.data + toChannel * to.capacity;
    const float *s = from.data + fromChannel * from.capacity;
    for (int32_t i = 0; i < n; ++i) d[i] += s[i];
}

// memmove allows source and destination to be the same or overlapping samples, which memcpy would
// not.
void copyChannel(Frame<float> &to, int32_t toChannel, const Frame<float> &from, int32_t fromChannel, int32_t n) {
    std::memmove(to.data + toChannel * to.capacity, from.data + fromChannel * from.capacity,
                 static_cast<size_t>(n) * sizeof(float));
}

}  // namespace

const char *SpatialAudioProcessing::capturePath(int32_t file) {
    return file >= 0 && file < kCaptureFiles ? kCapturePaths[file] : "";
}

// Frame length and channel count are raised to at least 1, so the buffers have room and the fade
// step never divides by zero. Buffers that hold the input have at least five channels even for a
// stereo source. A block that is not configured is logged and its pointer stays null, which
// runChain() tests for.
SpatialAudioProcessing::SpatialAudioProcessing(const SpatialAudioConfig &c)
    : n_(std::max(c.frameLength, 1)),
      inChannels_(std::max(c.channels, 1)),
      sampleRate_(c.sampleRate),
      addCentre_(c.addCentre),
      sideGainDb_(c.sideGainDb),
      newEnable_(c.enable),
      newBypass_(c.bypass),
      currentEnable_(c.enable),
      currentBypass_(c.bypass),
      input_(std::max(c.channels, kExtracted), std::max(c.frameLength, 1)),
      stereo_(kStereo, n_),
      delayed_(std::max(c.channels, kExtracted), n_),
      mono_(kStereo, n_),
      extracted_(kExtracted, n_),
      low_(kStereo, n_),
      high_(kStereo, n_),
      crossed_(kStereo, n_),
      mix_(kStereo, n_),
      centreOut_(1, n_),
      fourthOut_(1, n_),
      processed_(kExtracted, n_),
      bypassed_(std::max(c.channels, kExtracted), n_),
      interleaved_(static_cast<size_t>(kExtracted * n_)) {
    const auto missing = [](const char *what) {
        afeLog("%s: %s is not defined in Spatial Audio Processing block of AFE.cfg", kName, what);
    };
    buildEq(monoEq_, c.monoEq);
    buildEq(monoEqTuple_, c.monoEqTuple);
    buildEq(sideHigh_, c.sideHigh);
    buildEq(sideLow_, c.sideLow);
    buildEq(spectrumMatching_, c.spectrumMatching);
    buildEq(bypassEq_, c.bypassEq);
    buildEq(bypassEqTuple_, c.bypassEqTuple);
    if (c.hasCentreExtractor)
        centre_.reset(new CentreExtractor(c.centre, n_));
    else
        missing("Center Channel Extractor");
    // A negative delay means "not configured"; zero still makes a delay line. Centre and down-mix
    // get the same delay so that they stay aligned with each other.
    if (c.centreDelay >= 0) {
        centreDelay_ = makeDelay(1, c.centreDelay, n_);
        fourthDelay_ = makeDelay(1, c.centreDelay, n_);
    } else {
        missing("Spatial Center Channel Delay");
    }
    crossoverHigh_ = makeIir(c.crossoverHigh, crossoverHighSets_, n_);
    if (!crossoverHigh_) missing("Spatial Crossover - High");
    crossoverLow_ = makeIir(c.crossoverLow, crossoverLowSets_, n_);
    if (!crossoverLow_) missing("Spatial Crossover - Low");
    if (c.hasCrossTalk) {
        // The settings are copied so that the frame length can be replaced by the one this class
        // really runs with.
        CrossTalkConfig xtc = c.crossTalk;
        xtc.frameLength = n_;
        crossTalk_.reset(new CrossTalkCanceller(xtc));
    } else {
        missing("Spatial Crosstalk Canceller");
    }
    if (c.crossTalkDelay >= 0)
        crossTalkDelay_ = makeDelay(kStereo, c.crossTalkDelay, n_);
    else
        missing("Spatial Crosstalk Delay");
    if (c.bypassDelay >= 0) {
        bypassDelay_ = makeDelay(inChannels_, c.bypassDelay, n_);
        // Samples to milliseconds: 480 samples at 48000 Hz give 10 ms. A sample rate of zero or
        // less gives 0 instead of a division by zero.
        bypassDelayMs_ = sampleRate_ > 0 ? static_cast<float>(c.bypassDelay) / static_cast<float>(sampleRate_) * 1000.0f : 0.0f;
    } else {
        missing("Spatial Bypass Delay");
    }
    if (c.hasSideGain) {
        // The gain stage works on the stereo side mix. Without it, setSideContentGainInDB()
        // refuses new values and the mix passes at its own level.
        sideGain_.reset(new GainStage(kStereo, n_, false));
        sideGain_->setGainDb(sideGainDb_);
    }
}

SpatialAudioProcessing::~SpatialAudioProcessing() {
    for (WavWriter &w : captures_) w.close();
}

// The first set fixes the filter's size: 40 values make two sets of 20, and a remainder below 20
// is not counted. A first set shorter than 20 leaves the stage without a filter, so the chain
// skips it.
void SpatialAudioProcessing::buildEq(EqStage &stage, const SpatialEqList &list) {
    if (list.sets.empty() || list.sets[0].size() < static_cast<size_t>(kSetFloats)) return;
    const int32_t numSets = static_cast<int32_t>(list.sets[0].size() / kSetFloats);
    stage.floatsPerChannel = numSets * kSetFloats;
    for (const std::vector<float> &values : list.sets) {
        AlignedFloatBuffer buffer;
        // Room for per-channel sets; a shorter set leaves the rest zero.
        buffer.resize(std::max<int32_t>(static_cast<int32_t>(values.size()), stage.floatsPerChannel * kStereo), kAlignment);
        std::memcpy(buffer.floats(), values.data(), values.size() * sizeof(float));
        // The count keeps the real number of values, not the padded size, because updateEq()
        // derives the number of coefficient channels from it.
        buffer.count = static_cast<int32_t>(values.size());
        stage.sets.push_back(std::move(buffer));
    }
    // The filter is made after the loop, when the vector of sets no longer grows, and starts with
    // set 0 shared by both channels.
    stage.filter.reset(new BiquadCascadeFilter(n_, kStereo, numSets, stage.sets[0].floats(), true));
}

// Loads set number index into the running filter. The texts are printf formats: "missing" takes
// the index, while "updated" takes the old index, the new index and the channel count, so a
// changed text must keep those arguments.
void SpatialAudioProcessing::updateEq(EqStage &stage, int32_t index, const char *updated, const char *missing) {
    if (!stage) return;
    if (index < 0 || static_cast<size_t>(index) >= stage.sets.size()) {
        afeLog(missing, index);
        return;
    }
    const AlignedFloatBuffer &set = stage.sets[static_cast<size_t>(index)];
    // With 40 floats per channel, a set of 40 values gives 1, shared by both channels, and a set
    // of 80 gives 2, one half for each.
    const int32_t coefficientChannels = set.count / stage.floatsPerChannel;
    if (!stage.filter->setCoefficients(set.floats(), coefficientChannels)) {
        afeLog(missing, index);
        return;
    }
    afeLog(updated, eqIndex_, index, coefficientChannels);
}

// Moves the mono, side content and spectrum matching EQs and the crosstalk canceller to another
// index; the bypass EQs and crossovers are not touched. A stage with no set at that index logs it
// and keeps its coefficients, while the others still change.
void SpatialAudioProcessing::setEQIndex(int32_t index) {
    std::lock_guard<std::mutex> hold(lock_);
    if (index == eqIndex_) return;
    updateEq(monoEq_, index, "SFX Mono EQ Singleton Updated. OldEQIdx:%d, NewEQIdx:%d (%d coef channels)\n",
             "EQ for provided index : %d could not be found. SFX Mono EQ Singleton could not be updated. \n");
    updateEq(monoEqTuple_, index, "SFX Mono EQ Tuple Updated. OldEQIdx:%d, NewEQIdx:%d (%d coef channels)\n",
             "EQ for provided index : %d could not be found. SFX Mono EQ Tuple could not be updated. \n");
    updateEq(sideLow_, index, "SFX Side Content Low EQ Updated. OldEQIdx:%d, NewEQIdx:%d (%d coef channels)\n",
             "EQ for provided index : %d could not be found. SFX Side Content Low EQ could not be updated. \n");
    updateEq(sideHigh_, index, "SFX Side Content High EQ Updated. OldEQIdx:%d, NewEQIdx:%d (%d coef channels)\n",
             "EQ for provided index : %d could not be found. SFX Side Content High EQ could not be updated. \n");
    updateEq(spectrumMatching_, index,
             "SFX Spectram Matching EQ Updated. OldEQIdx:%d, NewEQIdx:%d (%d coef channels)\n",
             "EQ for provided index : %d could not be found. SFX Spectram Matching EQ could not be updated. \n");
    if (crossTalk_) {
        crossTalk_->setEQIndex(index);
        afeLog("SFX XTC Updated. OldEQIdx:%d, NewEQIdx:%d\n", eqIndex_, index);
    }
    // Stored last, because the log lines above print eqIndex_ as the old index. It is stored even
    // if some stage had no such set, so asking for the same index again returns early.
    eqIndex_ = index;
}

// Only leaves a request, without taking the lock; process() switches the equalisers at the end of
// a block, so one block is not filtered half with each.
void SpatialAudioProcessing::setTupleMode(int32_t mode) {
    newTupleMode_.store(mode);
    afeLog("SpatialAudioProcessing::setTupleMode : m_newTupleMode set to %d\n", mode);
}

void SpatialAudioProcessing::setSideContentGainInDB(float db) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!sideGain_) {
        afeLog("%s: Spatial Side Content Gain module not initialized", "setSideContentGainInDB");
        return;
    }
    // Kept besides being handed to the stage, because resetStages() has to put the value back
    // after the stage's own reset.
    sideGainDb_ = db;
    sideGain_->setGainDb(db);
    afeLog("%s: Setting Spatial Audio Effect Side Content Gain : %f dB", "setSideContentGainInDB", static_cast<double>(db));
}

// Files are closed first in every case, so passing 1 again starts new captures, and any value
// other than 1 stops them. A file that fails to open is logged and then skipped by capture(). The
// lock is held throughout, so process() waits while the files are opened.
void SpatialAudioProcessing::setCaptureState(int32_t flag) {
    std::lock_guard<std::mutex> hold(lock_);
    afeLog("%s: Setting wav file write to : %d\n", "setCaptureState", flag);
    for (WavWriter &w : captures_) w.close();
    capturing_ = flag == 1;
    if (!capturing_) return;
    for (int32_t f = 0; f < kCaptureFiles; ++f) {
        const std::string path = port::path(kCapturePaths[f]);
        if (!captures_[static_cast<size_t>(f)].open(path.c_str(), captureChannels(f), kWavFloatBytes, kWavFormatFloat,
                                                    sampleRate_))
            afeLog("%s: cannot open capture file %s\n", kName, path.c_str());
    }
}

// Turns planar channels into interleaved samples: in a stereo file, sample 2 of channel 1 lands at
// 2 * 2 + 1 = 5. Channels the frame lacks are written as zeros, because the file's channel count
// is fixed. The scratch buffer holds five channels, the largest count captureChannels() returns.
void SpatialAudioProcessing::capture(int32_t file, const Frame<float> &frame, int32_t channels) {
    WavWriter &w = captures_[static_cast<size_t>(file)];
    if (!capturing_ || !w.isOpen()) return;
    const int32_t fileChannels = captureChannels(file);
    for (int32_t i = 0; i < n_; ++i)
        for (int32_t c = 0; c < fileChannels; ++c)
            interleaved_[static_cast<size_t>(i * fileChannels + c)] = c < channels ? frame.data[c * frame.capacity + i] : 0.0f;
    w.write(interleaved_.data(), static_cast<size_t>(n_ * fileChannels) * sizeof(float));
}

// Takes no lock itself: reset() and process() call it with lock_ held, and locking a std::mutex
// again in the same thread is undefined. Coefficients, the EQ index and the states are not
// changed.
void SpatialAudioProcessing::resetStages() {
    for (EqStage *s : {&monoEq_, &monoEqTuple_, &sideHigh_, &sideLow_, &spectrumMatching_, &bypassEq_, &bypassEqTuple_})
        if (*s) s->filter->reset();
    if (centre_) centre_->reset();
    if (crossoverHigh_) crossoverHigh_->reset();
    if (crossoverLow_) crossoverLow_->reset();
    if (crossTalk_) crossTalk_->reset();
    if (sideGain_) {
        // The gain stage's reset returns it to 0 dB; the side content keeps its setting.
        sideGain_->reset();
        sideGain_->setGainDb(sideGainDb_);
    }
    for (DelayLine *d : {crossTalkDelay_.get(), centreDelay_.get(), fourthDelay_.get(), bypassDelay_.get()})
        if (d) d->reset();
}

void SpatialAudioProcessing::reset() {
    std::lock_guard<std::mutex> hold(lock_);
    resetStages();
}

// Leaves its results in members for process(): processed_ holds the spatial signal and delayed_
// the bypass input. The bypass delay runs on every block, even with bypass off, so that its line
// already holds recent audio when bypass is turned on. Each stage reads what the one before wrote,
// so the order matters.
void SpatialAudioProcessing::runChain(const Frame<float> &in) {
    const int32_t n = n_;
    // 1. The content's first two channels (one channel goes to the left only).
    for (int32_t c = 0; c < inChannels_; ++c) {
        if (c < in.channels)
            copyChannel(input_, c, in, c, n);
        else
            std::fill(input_.data + c * input_.capacity, input_.data + c * input_.capacity + n, 0.0f);
    }
    copyChannel(stereo_, 0, input_, 0, n);
    if (inChannels_ > 1)
        copyChannel(stereo_, 1, input_, 1, n);
    else
        std::fill(stereo_.data + stereo_.capacity, stereo_.data + stereo_.capacity + n, 0.0f);
    // 2. The delayed input of the bypass path.
    if (bypassDelay_)
        bypassDelay_->process(input_, delayed_);
    else
        copyFrame(input_, delayed_);
    capture(kDelayInput, delayed_, inChannels_);
    // 3. Mono EQ.
    EqStage &mono = currentTupleMode_ ? monoEqTuple_ : monoEq_;
    if (mono)
        mono.filter->process(stereo_, mono_);
    else
        copyFrame(stereo_, mono_);
    capture(kMono, mono_, kStereo);
    // 4. Centre, sides and down-mix.
    if (centre_) {
        centre_->process(mono_, extracted_);
    } else {
        // Without the extractor, the two input channels serve as the sides, and the centre and
        // down-mix stay silent.
        std::memset(extracted_.data, 0, static_cast<size_t>(extracted_.total) * sizeof(float));
        copyChannel(extracted_, 0, mono_, 0, n);
        copyChannel(extracted_, 1, mono_, 1, n);
    }
    capture(kCce, extracted_, kExtracted);
    // 5. The sides split into a low and a high band.
    if (crossoverLow_)
        crossoverLow_->process(extracted_, low_);
    else
        low_.copyBlock(extracted_, 0, 0, n);
    // With neither crossover the low band carries the whole sides and the high band is silent, so
    // the sum in step 8 gives the sides once, not twice.
    if (crossoverHigh_)
        crossoverHigh_->process(extracted_, high_);
    else
        std::memset(high_.data, 0, static_cast<size_t>(high_.total) * sizeof(float));
    capture(kXoverLow, low_, kStereo);
    capture(kXoverHigh, high_, kStereo);
    // 6. Crosstalk cancellation of the low band, the high band delayed to match.
    if (crossTalk_) {
        // The canceller writes to a buffer of its own, and the result is copied back so that the
        // later stages can go on with low_ whether or not it ran.
        crossTalk_->process(low_, crossed_);
        low_.copyBlock(crossed_, 0, 0, n);
    }
    capture(kXtc, low_, kStereo);
    if (crossTalkDelay_) crossTalkDelay_->process(high_, high_);
    capture(kXtcDelay, high_, kStereo);
    // 7. Side content EQs.
    if (sideLow_) sideLow_.filter->process(low_, low_);
    if (sideHigh_) sideHigh_.filter->process(high_, high_);
    capture(kSideLow, low_, kStereo);
    capture(kSideHigh, high_, kStereo);
    // 8. Content mix and its gain.
    for (int32_t c = 0; c < kStereo; ++c) {
        copyChannel(mix_, c, low_, c, n);
        addInto(mix_, high_, c, c, n);
    }
    capture(kContentMix, mix_, kStereo);
    if (sideGain_) sideGain_->process(mix_, mix_);
    capture(kSideGain, mix_, kStereo);
    // 9. Delayed centre and down-mix.
    const Frame<float> centre = channelView(extracted_, 2), fourth = channelView(extracted_, 3);
    // The two delay lines are created together, so testing one covers both.
    if (centreDelay_) {
        centreDelay_->process(centre, centreOut_);
        fourthDelay_->process(fourth, fourthOut_);
    } else {
        copyChannel(centreOut_, 0, extracted_, 2, n);
        copyChannel(fourthOut_, 0, extracted_, 3, n);
    }
    capture(kDelayedCentre, centreOut_, 1);
    capture(kDelayedDownmix, fourthOut_, 1);
    // 10. The centre back in both channels, spectrum matching.
    if (addCentre_)
        for (int32_t c = 0; c < kStereo; ++c) addInto(mix_, centreOut_, c, 0, n);
    // Without addCentre_ this capture shows the side mix alone; the centre is then still sent out
    // on its own as processed channel 2.
    capture(kCentreMix, mix_, kStereo);
    if (spectrumMatching_) spectrumMatching_.filter->process(mix_, mix_);
    capture(kSpectrum, mix_, kStereo);
    // The processed channels: mix, delayed centre, delayed down-mix, input 4.
    copyChannel(processed_, 0, mix_, 0, n);
    copyChannel(processed_, 1, mix_, 1, n);
    copyChannel(processed_, 2, centreOut_, 0, n);
    copyChannel(processed_, 3, fourthOut_, 0, n);
    if (inChannels_ > 4)
        copyChannel(processed_, 4, input_, 4, n);
    else
        std::fill(processed_.data + 4 * processed_.capacity, processed_.data + 4 * processed_.capacity + n, 0.0f);
}

// Needs the delayed_ of this block, so runChain() must come first. The signal is copied before
// filtering, which leaves delayed_ as the chain made it.
void SpatialAudioProcessing::bypassSignal(bool tuple) {
    bypassed_.copyBlock(delayed_, 0, 0, n_);
    EqStage &eq = tuple ? bypassEqTuple_ : bypassEq_;
    if (eq) eq.filter->process(bypassed_, bypassed_);
    capture(kBypassEq, bypassed_, inChannels_);
}

// Linear fade over exactly one block. With four samples the weights of the new signal are 0.25,
// 0.5, 0.75 and 1, so the last sample is wholly the new one and the next block joins on without a
// step.
void SpatialAudioProcessing::crossfade(const Frame<float> &from, const Frame<float> &to, Frame<float> &out,
                                       int32_t channels) const {
    const float step = 1.0f / static_cast<float>(n_);
    for (int32_t c = 0; c < channels; ++c) {
        const float *a = from.data + c * from.capacity, *b = to.data + c * to.capacity;
        float *d = out.data + c * out.capacity;
        for (int32_t i = 0; i < n_; ++i) {
            const float w = static_cast<float>(i + 1) * step;
            d[i] = (1.0f - w) * a[i] + w * b[i];
        }
    }
}

// Returns the tuple mode that holds after the requests are adopted, which is the mode for the next
// block, not the one this block was processed with.
int32_t SpatialAudioProcessing::process(const Frame<float> &in, Frame<float> &out) {
    std::lock_guard<std::mutex> hold(lock_);
    // While disabled the input is copied and no stage runs. The enable request is adopted after
    // the copy, so processing begins with the next block.
    if (!currentEnable_) {
        copyFrame(in, out);
        adoptStates();
        return currentTupleMode_;
    }
    if (in.channels < 1) {
        afeLog("SpatialAudioProcessing::process : number of input channel not supported, copying %d input into output\n",
               in.channels);
        copyFrame(in, out);
        adoptStates();
        return currentTupleMode_;
    }
    // The chain reads and writes n_ planar samples per channel by pointer arithmetic, so smaller
    // or interleaved frames would be read or written out of place.
    if (in.interleaved != 0 || out.interleaved != 0 || in.capacity < n_ || out.capacity < n_) {
        afeLog("%s: frames of %d/%d samples or interleaved, %d planar samples needed\n", kName, in.capacity,
               out.capacity, n_);
        copyFrame(in, out);
        adoptStates();
        return currentTupleMode_;
    }
    // Runs during bypass as well, which keeps filter and delay histories current and has
    // processed_ ready for a fade back.
    runChain(in);
    const bool tuple = currentTupleMode_ != 0;
    const bool turningOn = !currentBypass_ && newBypass_.load();
    const bool turningOff = currentBypass_ && !newBypass_.load();
    if (turningOn) {
        afeLog("SpatialAudioProcessing::process : Turning bypass On. Crossfading delayed input into processed signal\n");
        if (tuple && bypassEqTuple_)
            afeLog("SpatialAudioProcessing::process : Applying Bypass Tuple EQ");
        else if (!tuple && bypassEq_)
            afeLog("SpatialAudioProcessing::process : Applying Bypass Singleton EQ");
        // The bypass EQs run only while bypass is on or being turned on, so they still hold
        // history from the last time and would add an old tail to the fade.
        for (EqStage *s : {&bypassEq_, &bypassEqTuple_})
            if (*s) s->filter->reset();
    }
    if (currentBypass_ || turningOn) bypassSignal(tuple);
    const int32_t outChannels = out.channels;
    if (currentBypass_) {
        // Only configured input channels have a bypass signal, and processed_ has five, which is
        // why the fade below is limited to kExtracted as well.
        const int32_t channels = std::min(outChannels, inChannels_);
        for (int32_t c = 0; c < channels; ++c) copyChannel(out, c, bypassed_, c, n_);
        if (turningOff) {
            afeLog("SpatialAudioProcessing::process : Turning bypass Off. Crossfading processed signal into delayed input\n");
            crossfade(bypassed_, processed_, out, std::min(channels, kExtracted));
        }
    } else if (outChannels >= 1 && outChannels <= kExtracted) {
        // The whole processed block is copied first. The fade then overwrites just the channels
        // that also have a bypass signal; the remaining ones stay processed for this block.
        for (int32_t c = 0; c < outChannels; ++c) copyChannel(out, c, processed_, c, n_);
        if (turningOn) crossfade(processed_, bypassed_, out, std::min(outChannels, inChannels_));
    } else {
        copyFrame(in, out);
    }
    out.length = n_;
    capture(kFinal, out, std::min(outChannels, kStereo));
    // Has to come before adoptStates(), which would otherwise store the new mode itself, and the
    // equalisers would be switched without being reset.
    switchTuple();
    adoptStates();
    return currentTupleMode_;
}

// Handles changes between zero and non-zero, resetting the equalisers that are about to take over
// because they have been idle. A change from one non-zero mode to another keeps the same
// equalisers, so it is left to adoptStates().
void SpatialAudioProcessing::switchTuple() {
    const int32_t wanted = newTupleMode_.load();
    if (currentTupleMode_ != 0 && wanted == 0) {
        currentTupleMode_ = 0;
        afeLog(currentBypass_ ? "SpatialAudioProcessing::process : Singleton mode enabled, using Singleton Bypass EQ"
                              : "SpatialAudioProcessing::process : Singleton mode enabled, using Singleton Mono EQ");
        for (EqStage *s : {&monoEq_, &bypassEq_})
            if (*s) s->filter->reset();
    } else if (currentTupleMode_ == 0 && wanted != 0) {
        currentTupleMode_ = wanted;
        afeLog(currentBypass_ ? "SpatialAudioProcessing::process : Tuple mode enabled, using Tuple Bypass EQ"
                              : "SpatialAudioProcessing::process : Tuple mode enabled, using Tuple Mono EQ");
        for (EqStage *s : {&monoEqTuple_, &bypassEqTuple_})
            if (*s) s->filter->reset();
    }
}

// Makes the requested states current, at the end of a block. Turning on resets all stages, since
// they did not run while disabled and hold old audio; turning off needs no reset.
void SpatialAudioProcessing::adoptStates() {
    const bool enable = newEnable_.load();
    if (enable != currentEnable_) {
        afeLog("%s: State changed, m_currEnableState : %d, m_newEnableState : %d\n", "process", currentEnable_ ? 1 : 0,
               enable ? 1 : 0);
        currentEnable_ = enable;
        if (enable) {
            afeLog("%s: Reseting Spatial Audio Processing modules\n", "process");
            resetStages();
        }
    }
    const bool bypass = newBypass_.load();
    if (bypass != currentBypass_) {
        afeLog("%s: State changed, m_currBypassState : %d, m_newBypassState : %d\n", "process", currentBypass_ ? 1 : 0,
               bypass ? 1 : 0);
        currentBypass_ = bypass;
    }
    const int32_t tuple = newTupleMode_.load();
    if (tuple != currentTupleMode_) {
        afeLog("%s: State changed, m_currTupleMode : %d, m_newTupleMode : %d\n", "process", currentTupleMode_, tuple);
        currentTupleMode_ = tuple;
    }
}

}  // namespace voxdsp
