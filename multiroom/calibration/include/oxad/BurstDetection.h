// Finding tone bursts in a calibration capture and pairing the bursts of a
// reference capture with those of a playback capture. Times are seconds
// (float) from the first sample of the capture file.
#ifndef OXAD_BURSTDETECTION_H
#define OXAD_BURSTDETECTION_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "oxaengine_export.h"

namespace Oxad {

template <typename T>
class BurstDetector {
public:
    virtual ~BurstDetector() = default;
    virtual std::vector<float> getBurstTimes(int64_t startSec, int64_t endSec) = 0;
};

// Raw interleaved little-endian PCM of T (int16_t or int32_t); only the
// first channel is looked at. A burst is reported at the upward zero
// crossing before its first sample above 80% of the range's maximum.
template <typename T>
class OXA_EXPORT DiamondBurstDetector : public BurstDetector<T> {
public:
    DiamondBurstDetector(const std::string &path, int channels, int sampleRate, bool invert, float matchWindowMs);

    std::vector<float> getBurstTimes(int64_t startSec, int64_t endSec) override;
    // The largest sample of the range; throws std::runtime_error when the
    // file cannot be opened or positioned.
    T getMax(int64_t startSec, int64_t endSec);
    // One frame's first sample times the polarity; false at the file's end.
    bool readNextSample(std::istream &stream, T *sample);
    static float findZeroCrossing(float x1, float x2, T y1, T y2);

private:
    std::string mPath;
    int32_t mChannels;
    int32_t mSampleRate;
    float mMatchWindowMs;
    int32_t mPolarity;
    int32_t mBytesPerFrame;
};

extern template class DiamondBurstDetector<int16_t>;
extern template class DiamondBurstDetector<int32_t>;

class BurstMatcher {
public:
    virtual ~BurstMatcher() = default;
    virtual std::vector<std::vector<float>> matchBursts(std::vector<float> reference, std::vector<float> playback) = 0;
};

// Tries every way of laying the playback bursts against the reference
// bursts and keeps the clearly best one (or the one anchored within the
// tolerance); returns the matched reference times and, for each, playback
// minus reference time. Empty when no alignment stands out.
class OXA_EXPORT DefaultBurstMatcher : public BurstMatcher {
public:
    explicit DefaultBurstMatcher(float matchWindowMs) : mMatchWindowMs(matchWindowMs) {}
    std::vector<std::vector<float>> matchBursts(std::vector<float> reference, std::vector<float> playback) override;

    int findClosestBackwardsFrom(float x, const std::vector<float> &v, int k) const;
    static float scoreCalculator(float a, float b);
    static int getRefBurstToMatch(int i, int n, int m);
    static int getPlaybackBurstToMatch(int i, int n, int m);
    std::vector<std::vector<float>> constructAlignment(const std::vector<float> &reference,
                                                       const std::vector<float> &playback, int i) const;
    static std::vector<float> alignBurstEnds(const std::vector<float> &a, const std::vector<float> &b);
    static float getAlignmentScore(const std::vector<float> &a, const std::vector<float> &b);

private:
    float tolerance() const { return mMatchWindowMs / 2000.0f; }

    float mMatchWindowMs;
};

}  // namespace Oxad

#endif
