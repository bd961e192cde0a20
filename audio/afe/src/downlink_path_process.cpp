// The speaker pipeline's VoIP chain: the far end's voice through the call
// downlink, with its reduced-rate loop, and the downlink's reset.
#include <algorithm>
#include <cstring>

#include "afe_control.h"
#include "downlink_path.h"
#include "generic_afe.h"
#include "playback_path.h"
#include "voxdsp/afe_log.h"
#include "voxdsp/denormals.h"

namespace voxdsp {
namespace {

// Runs one playback frame of the far end's voice through the blocks the path holds. The frame is
// copied to the output, taken down to the lower rate, handled there in call sub-blocks, brought
// back up and passed through the full-rate blocks; flags set during the build place the
// attenuator, compensation filter and MBCL on one side or the other. The playback lock covers the
// whole frame and also the reset, so a reset falls between frames. The freeze decision uses the
// AGC state that the sub-blocks leave behind.
void copyWhole(const Frame<float> &in, Frame<float> &out) {
    const int32_t count = std::min(in.total, out.total);
    if (count > 0 && in.data != out.data) std::memmove(out.data, in.data, static_cast<size_t>(count) * sizeof(float));
    out.length = in.length;
}

// The downlink's blocks work on the output frame in place once the first of
// them has taken the input.
class DownlinkChain {
public:
    DownlinkChain(const Frame<float> &in, Frame<float> &out) : in_(in), out_(out) {}
    // The input is copied on the first call alone; a later copy would overwrite what earlier
    // blocks have done.
    Frame<float> &current() {
        if (!ran_) copyWhole(in_, out_);
        ran_ = true;
        return out_;
    }
    template <typename Block>
    void run(Block *block) {
        // An absent block must not count as having run, so the frame is left untouched.
        if (!block) return;
        Frame<float> &frame = current();
        block->process(frame, frame);
    }
    bool ran() const { return ran_; }

private:
    const Frame<float> &in_;
    Frame<float> &out_;
    bool ran_ = false;
};

}  // namespace

void GenericAFE::processPlaybackVoIP(Frame<float> &in, Frame<float> &out) {
    const ScopedFlushDenormals flushDenormals;
    if (!playbackPath || !downlinkPath) {
        copyWhole(in, out);
        return;
    }
    PlaybackPath &p = *playbackPath;
    DownlinkPath &d = *downlinkPath;
    std::lock_guard<std::mutex> hold(p.playbackLock);
    // Clears the whole storage, so output channels the input does not fill stay silent. The input
    // must therefore not share the output's storage.
    std::memset(out.data, 0, static_cast<size_t>(std::max(out.channels * out.capacity, 0)) * sizeof(float));
    out.length = in.length;
    DownlinkChain chain(in, out);
    if (d.preProcessGain) {
        d.preProcessGain->process(in, out);
        chain.current();
    }
    // This comes before the sub-blocks, so the freeze is judged on the AGC's estimate from earlier
    // frames. It is skipped during TTS, which leaves the pause counter where it was.
    if (d.ndvcGain && d.agc && !(control && control->inTTS)) updateNDVCFreeze();
    if (d.downlinkResampling && in.length >= d.frameLength && d.frameLength > 2) {
        Frame<float> &signal = chain.current();
        d.downsampler->downsample(signal, d.work);
        const int32_t V = d.voipFrameLength;
        const int32_t reduced = d.frameLength / DownlinkPath::kResampleFactor;
        // Only whole sub-blocks are processed. With 480 samples reduced to 160 and V = 80 they
        // start at 0 and 80; with V = 64 the last 32 samples go to the upsampler unprocessed.
        for (int32_t b = 0; V > 0 && b + V <= reduced; b += V) {
            Frame<float> view = Frame<float>::view(d.work, b, V);
            processDownlinkSubBlock(view);
        }
        d.upsampler->upsample(d.work, signal);
    }
    if (d.attenuator && !d.reducedRateAdla) d.attenuator->process(chain.current());
    if (!d.reducedRateRfr) chain.run(d.rfrFilter.get());
    if (!d.reducedRateMbcl) {
        if (d.mbcl) {
            chain.run(d.mbcl.get());
        } else if (p.mbcl) {
            // The playback path's MBCL stands in when the downlink has none. Its lock is taken
            // inside the playback lock, the same order as in resetVoIPPlayback; reversing one of
            // them could deadlock.
            std::lock_guard<std::mutex> mbcl(p.mbclLock);
            chain.run(p.mbcl.get());
        }
    }
    chain.run(d.outputTrim.get());
    if (!chain.ran()) {
        copyWhole(in, out);
    } else if (out.channels > 1) {
        // The call is heard on both sides.
        std::memmove(out.data + out.capacity, out.data, static_cast<size_t>(out.length) * sizeof(float));
    }
    copyWhole(out, d.lastOutput);
    if (control && control->diagnostics)
        control->diagnostics->recordVoipPlayback(true, out.data, std::min(out.length, out.capacity));
}

// One call sub-block of the reduced-rate loop, in place.
void GenericAFE::processDownlinkSubBlock(Frame<float> &block) {
    DownlinkPath &d = *downlinkPath;
    // The control side's live switch wins; the configured bypass counts only without a control
    // object.
    const bool nrBypass = control ? control->rxNrBypass != 0 : d.nrBypass;
    const int32_t volume = control ? control->volumeIndex : d.volumeIndex;
    if (nrBypass) {
        // The level is measured before the gain is applied, here on the block itself since no
        // bands are computed under bypass.
        if (d.agc) {
            d.agc->measureLevel(block, volume);
            d.agc->process(block, block);
            d.rxAgcGain = d.agc->lastLinearGain;
        }
    } else {
        // The full-band reducer takes precedence, and the banks are then not run at all.
        if (d.fullbandNr) {
            d.fullbandNr->process(block, block);
            d.farEndSnr = d.fullbandNr->getReportSnr();
        } else if (d.analysis && d.synthesis) {
            d.analysis->process(block, d.workSB);
            if (d.nr) {
                d.nr->process(d.workSB, d.workSB);
                d.farEndSnr = d.nr->getSnrEstimate();
            }
            // The level is taken from the bands after noise reduction, and the test below keeps it
            // from being measured a second time on the block.
            if (d.agc) d.agc->measureLevel(d.workSB, volume);
            d.synthesis->synthesiseAll(d.workSB, block);
        }
        // The full-band reducer leaves the AGC's level to be measured here.
        if (d.agc && (d.fullbandNr || !d.analysis)) d.agc->measureLevel(block, volume);
        if (d.agc) {
            d.agc->process(block, block);
            d.rxAgcGain = d.agc->lastLinearGain;
        }
    }
    if (d.ndvcGain) d.ndvcGain->process(block, block);
    if (d.attenuator && d.reducedRateAdla) d.attenuator->process(block);
    if (d.eq) d.eq->process(block, block);
    if (d.rxMbc) d.rxMbc->process(block, block);
    if (d.rfrFilter && d.reducedRateRfr) d.rfrFilter->process(block, block);
    if (d.mbcl && d.reducedRateMbcl) d.mbcl->process(block, block);
    if (control && control->diagnostics) {
        VoipRxFrame frame;
        frame.valid = true;
        frame.frameLength = block.length;
        frame.sampleRate = d.processingRate;
        frame.farEndSnr = d.farEndSnr;
        frame.rxAgcBypass = d.agc ? d.agc->getBypass() : true;
        frame.rxNrBypass = nrBypass;
        control->diagnostics->recordVoipRx(frame);
    }
}

// While the far end stays quiet for longer than the configured pause, the
// noise-dependent volume stops following the room: the AGC's far-end SNR is
// the measure, below the threshold for more than the pause freezes it.
void GenericAFE::updateNDVCFreeze() {
    if (!downlinkPath || !downlinkPath->agc) return;
    DownlinkPath &d = *downlinkPath;
    const float snr = d.agc->getSnrEstimate();
    if (snr >= d.farEndSnrThreshold) {
        d.ndvcFreezeCounter = 0;
        setNDVCFreezeState(0);
    } else if (d.ndvcFreezeCounter > d.farEndPauseFrames) {
        setNDVCFreezeState(1);
    } else {
        // The count must exceed the pause before the freeze: with a pause of 100, calls 1 to 101
        // raise it to 101 and call 102 freezes. One frame at or above the threshold starts it
        // over.
        ++d.ndvcFreezeCounter;
    }
}

void GenericAFE::resetVoIPPlayback() {
    if (!playbackPath) return;
    PlaybackPath &p = *playbackPath;
    std::lock_guard<std::mutex> hold(p.playbackLock);
    if (downlinkPath) downlinkPath->resetBlocks();
    if (p.mbcl) {
        std::lock_guard<std::mutex> mbcl(p.mbclLock);
        p.mbcl->reset();
    }
}

}  // namespace voxdsp
