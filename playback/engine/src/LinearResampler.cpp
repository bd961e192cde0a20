/*
 * Stretches or squeezes 16-bit mono or stereo audio by a few parts per million, interpolating
 * linearly between neighbouring input frames. init sets the step, and each resample call carries
 * phase, previous frame and pending skip over to the next, so a stream may be cut into blocks
 * anywhere. The counts are frames, passed in as limits and handed back as frames consumed and
 * produced; input not consumed must be offered again.
 */
#include "lyrant/LinearResampler.h"

#include <cstddef>

namespace lyrant {

namespace {
constexpr double kPartsPerMillion = 1000000.0;
}

LinearResampler *LinearResampler::create(AudioFormat, int channels) { return new LinearResampler(channels); }

LinearResampler::LinearResampler(int channels) : mChannels(channels) {}

void LinearResampler::init(double deviationPpm) {
    mStep = deviationPpm / kPartsPerMillion;
    // At phase 1 the output equals the current frame, so the zeroed previous frame is not heard.
    mPhase = 1.0;
    mPrevious[0] = 0;
    mPrevious[1] = 0;
    mSkipNext = false;
}

void LinearResampler::resample(unsigned int &inFrames, const void *in, unsigned int &outFrames, void *out) {
    if (mChannels == 1) {
        resampleMono16(inFrames, static_cast<const short *>(in), outFrames, static_cast<short *>(out));
    } else if (mChannels == 2) {
        resampleStereo16(inFrames, static_cast<const short *>(in), outFrames, static_cast<short *>(out));
    } else {
        inFrames = 0;
        outFrames = 0;
    }
}

void LinearResampler::resampleStereo16(unsigned int &inFrames, const short *in, unsigned int &outFrames, short *out) {
    run<2>(inFrames, in, outFrames, out);
}

void LinearResampler::resampleMono16(unsigned int &inFrames, const short *in, unsigned int &outFrames, short *out) {
    run<1>(inFrames, in, outFrames, out);
}

// Each output lies 1 + mStep input frames after the last. At +100 ppm, 10000 outputs use about
// 10001 inputs.
template <int Channels>
void LinearResampler::run(unsigned int &inFrames, const short *in, unsigned int &outFrames, short *out) {
    if (inFrames == 0 || outFrames == 0) {
        inFrames = 0;
        outFrames = 0;
        return;
    }
    unsigned int consumed = 0;
    unsigned int produced = 0;
    for (;;) {
        const short *current = in + static_cast<std::size_t>(consumed) * Channels;
        bool repeat = false;
        if (mSkipNext) {
            mSkipNext = false;
            for (int c = 0; c < Channels; ++c) mPrevious[c] = current[c];
        } else {
            for (int c = 0; c < Channels; ++c) {
                const double p = mPrevious[c];
                // A phase from 0 to 1 keeps the result between two 16-bit values: 100 and 200 at
                // 0.25 give 125.
                out[static_cast<std::size_t>(produced) * Channels + c] = static_cast<short>(p + mPhase * (current[c] - p));
            }
            ++produced;
            mPhase += mStep;
            if (mPhase > 1.0) {
                mPhase -= 1.0;
                // Passing 1 moves on an extra frame, which is only remembered, possibly in the
                // next call.
                mSkipNext = true;
            } else if (mPhase < 0.0) {
                // The same input frame is used again in the next pass.
                mPhase += 1.0;
                // With step -0.25, phase 0 becomes 0.75 between the same two frames.
                repeat = true;
            } else {
                for (int c = 0; c < Channels; ++c) mPrevious[c] = current[c];
            }
        }
        if (!repeat) {
            ++consumed;
            if (consumed >= inFrames) break;
        }
        if (produced >= outFrames) break;
    }
    inFrames = consumed;
    outFrames = produced;
}

}  // namespace lyrant
