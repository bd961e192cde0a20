// Where the engine's PCM goes: the output a device integration implements,
// how it is stopped, and the clock that maps the engine's common time to
// the output's local time.
#ifndef LYRANT_PLAYBACK_DELEGATE_H
#define LYRANT_PLAYBACK_DELEGATE_H

#include <chrono>
#include <cstdint>

#include "lyrant/MediaTypes.h"
#include "lyrant_export.h"

namespace lyrant {

enum StopBehavior : int32_t {
    DRAIN = 0,      // the end of a track, a withdrawn track, a restart for a new format
    IMMEDIATE = 1,  // pause, flush, shutdown, abnormal ends
};

class LYRANT_EXPORT PlaybackDelegate {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~PlaybackDelegate();
    virtual int32_t getPlaybackRate() = 0;
    // 0: the output is open for this PCM format.
    virtual int32_t start(AudioFormat format, int32_t channels, int32_t sampleRateHz, SpeakerLayout layout) = 0;
    virtual void stop(StopBehavior behavior) = 0;
    // `frames` holds the sample frames offered and, on return, those taken.
    // pts 0, no data and 0 frames signal an underrun. 0: success.
    virtual int32_t write(int64_t ptsNs, const void *data, uint32_t *frames) = 0;
    // From another thread: a write waiting for room returns now with what
    // it took (0 and `frames` as taken), or else the next one that would
    // wait does. Outputs whose writes never wait need not do anything.
    virtual void interruptWrite();
    virtual PlaybackConfig getPlaybackConfiguration() const = 0;
    // How far behind the writes the output plays, in nanoseconds; -1: unknown.
    virtual int64_t getLatencyNs();
    // Frames written and not yet played.
    virtual uint32_t getPendingFrames();
    // true once the output knows when the first audio really played.
    virtual bool getFirstRenderedTime(TimePoint &time);
};

class LYRANT_EXPORT CommonTimeDelegate {
public:
    virtual ~CommonTimeDelegate();
    // 0: `localNs` holds the local time of `commonNs`.
    virtual int32_t commonToLocal(int64_t commonNs, int64_t &localNs) = 0;
    // How fast the output clock runs against the nominal rate.
    virtual double getDriftPPM() = 0;
    virtual double getDriftAdjustmentPPM() = 0;
};

}  // namespace lyrant

#endif
