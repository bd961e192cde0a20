// Stretches or squeezes 16-bit PCM (mono or interleaved stereo) by a few
// parts per million: single frames are dropped or repeated, the others
// interpolated linearly between neighbours. The phase carries over from
// call to call, so a stream may be fed in pieces of any size.
#ifndef LYRANT_LINEAR_RESAMPLER_H
#define LYRANT_LINEAR_RESAMPLER_H

#include <cstdint>

#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT LinearResampler {
public:
    // Owned by the caller. The format is not used: samples are signed 16-bit.
    static LinearResampler *create(AudioFormat format, int channels);
    explicit LinearResampler(int channels);

    // Starts over with a deviation in parts per million (positive: faster).
    void init(double deviationPpm);
    bool needResample() const { return mStep != 0.0; }
    // On entry the frames available at `in` and the room at `out`; on
    // return the frames consumed and the frames written. Channel counts
    // other than 1 and 2 produce nothing.
    void resample(unsigned int &inFrames, const void *in, unsigned int &outFrames, void *out);
    void resampleStereo16(unsigned int &inFrames, const short *in, unsigned int &outFrames, short *out);
    void resampleMono16(unsigned int &inFrames, const short *in, unsigned int &outFrames, short *out);

private:
    template <int Channels>
    void run(unsigned int &inFrames, const short *in, unsigned int &outFrames, short *out);

    int mChannels;
    double mStep = 0.0;
    double mPhase = 1.0;
    short mPrevious[2] = {0, 0};
    bool mSkipNext = false;
};

}  // namespace lyrant

#endif
