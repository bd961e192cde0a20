#include "oxad/BurstDetection.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "oxad/Log.h"

namespace Oxad {
namespace {

constexpr int kLogFailure = 1;
constexpr int kLogInfo3 = 3;
constexpr float kThresholdShare = 0.8f;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kMsPerSec = 1000.0;
constexpr float kNoCrossing = -1.0f;
constexpr float kClearWinFactor = 3.0f;

// Little-endian two's complement of T's width, wrapped back into T.
template <typename T>
T decodeSample(const unsigned char *bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint32_t(bytes[i]) << (8 * i);
    return static_cast<T>(static_cast<typename std::make_unsigned<T>::type>(v));
}

template <typename T>
T wrapProduct(T sample, int32_t polarity) {
    int64_t product = int64_t(sample) * polarity;
    return static_cast<T>(static_cast<typename std::make_unsigned<T>::type>(uint64_t(product)));
}

}  // namespace

template <typename T>
DiamondBurstDetector<T>::DiamondBurstDetector(const std::string &path, int channels, int sampleRate, bool invert,
                                              float matchWindowMs)
    : mPath(path),
      mChannels(channels),
      mSampleRate(sampleRate),
      mMatchWindowMs(matchWindowMs),
      mPolarity(invert ? -1 : 1),
      mBytesPerFrame(channels * int32_t(sizeof(T))) {
    OXAD_LOG(kLogInfo3, "DiamondBurstDetector:DiamondBurstDetector:fileName %s", mPath.c_str());
}

template <typename T>
bool DiamondBurstDetector<T>::readNextSample(std::istream &stream, T *sample) {
    std::vector<unsigned char> frame(size_t(std::max(mBytesPerFrame, int32_t(sizeof(T)))));
    if (!stream.read(reinterpret_cast<char *>(frame.data()), std::streamsize(frame.size()))) return false;
    *sample = wrapProduct(decodeSample<T>(frame.data()), mPolarity);
    return true;
}

template <typename T>
float DiamondBurstDetector<T>::findZeroCrossing(float x1, float x2, T y1, T y2) {
    float rise = float(y2) - float(y1);
    // A flat run at zero crosses where it starts (avoids 0/0).
    if (rise == 0.0f) return x1;
    return x1 - float(y1) / (rise / (x2 - x1));
}

template <typename T>
T DiamondBurstDetector<T>::getMax(int64_t startSec, int64_t endSec) {
    std::ifstream file(mPath, std::ios::binary);
    if (!file) {
        OXAD_LOG(kLogFailure, "DiamondBurstDetector:getMax:Failed to open file at url %s", mPath.c_str());
        throw std::runtime_error("Failed to open file");
    }
    const int64_t start = startSec * mSampleRate * mBytesPerFrame;
    const int64_t end = endSec * mSampleRate * mBytesPerFrame;
    if (!file.seekg(start)) {
        OXAD_LOG(kLogFailure, "DiamondBurstDetector:getMax:Failed to seek %s", mPath.c_str());
        throw std::runtime_error("Failed to seek");
    }
    T max = 0;
    if (!readNextSample(file, &max)) return 0;  // nothing in the range
    T sample;
    while (int64_t(file.tellg()) < end && readNextSample(file, &sample)) max = std::max(max, sample);
    return max;
}

template <typename T>
std::vector<float> DiamondBurstDetector<T>::getBurstTimes(int64_t startSec, int64_t endSec) {
    std::vector<float> times;
    T max;
    try {
        max = getMax(startSec, endSec);
    } catch (const std::runtime_error &) {
        return times;
    }
    std::ifstream file(mPath, std::ios::binary);
    if (!file) {
        OXAD_LOG(kLogFailure, "DiamondBurstDetector:getBurstTimes:Failed to open file at url %s", mPath.c_str());
        return times;
    }
    const int64_t start = startSec * mSampleRate * mBytesPerFrame;
    const int64_t end = endSec * mSampleRate * mBytesPerFrame;
    if (!file.seekg(start)) {
        OXAD_LOG(kLogFailure, "DiamondBurstDetector:getBurstTimes:Failed to read into the file %s", mPath.c_str());
        return times;
    }
    T prev;
    if (!readNextSample(file, &prev)) return times;
    const float threshold = kThresholdShare * float(max);
    float lastCrossing = kNoCrossing;
    T cur;
    while (true) {
        int64_t position = int64_t(file.tellg());
        if (position < 0 || position >= end) break;
        float index = float((position - start) / mBytesPerFrame);
        if (!readNextSample(file, &cur)) break;
        if (prev <= 0 && cur >= 0) lastCrossing = findZeroCrossing(index - 1, index, prev, cur);
        if (float(cur) > threshold && lastCrossing != kNoCrossing) {
            float t = float(startSec) + lastCrossing / float(mSampleRate);
            if (times.empty() || times.back() != t) times.push_back(t);
        }
        prev = cur;
    }
    return times;
}

template class DiamondBurstDetector<int16_t>;
template class DiamondBurstDetector<int32_t>;

float DefaultBurstMatcher::scoreCalculator(float a, float b) {
    double angle = std::fabs(double(a) - double(b)) * kMsPerSec;
    if (angle > kHalfPi) return 0.0f;
    return float(std::cos(angle));
}

int DefaultBurstMatcher::findClosestBackwardsFrom(float x, const std::vector<float> &v, int k) const {
    const float t = tolerance();
    for (int i = k; i >= 1; --i) {
        if (std::fabs(v[i - 1] - x) > std::fabs(v[i] - x)) return std::fabs(v[i] - x) <= t ? i : -1;
    }
    return std::fabs(v[0] - x) <= t ? 0 : -1;
}

int DefaultBurstMatcher::getRefBurstToMatch(int i, int n, int m) { return i < n ? i : n - 1; }

int DefaultBurstMatcher::getPlaybackBurstToMatch(int i, int n, int m) { return i < n ? m - 1 : n + m - i - 2; }

std::vector<std::vector<float>> DefaultBurstMatcher::constructAlignment(const std::vector<float> &reference,
                                                                        const std::vector<float> &playback,
                                                                        int i) const {
    const int n = int(reference.size());
    const int m = int(playback.size());
    const int r = getRefBurstToMatch(i, n, m);
    int p = getPlaybackBurstToMatch(i, n, m);
    std::vector<float> shifted(playback);
    const float shift = reference[r] - playback[p];
    for (float &time : shifted) time += shift;
    std::vector<std::vector<float>> alignment(3);
    for (int j = r; j >= 0 && p >= 0; --j) {
        int f = findClosestBackwardsFrom(reference[j], shifted, p);
        if (f == -1) continue;
        alignment[0].push_back(reference[j]);
        alignment[1].push_back(shifted[f]);
        alignment[2].push_back(playback[f]);
        p = f - 1;
    }
    return alignment;
}

std::vector<float> DefaultBurstMatcher::alignBurstEnds(const std::vector<float> &a, const std::vector<float> &b) {
    if (b.size() < 2) return b;
    float s = (a.back() - a.front()) / (b.back() - b.front());
    std::vector<float> stretched;
    stretched.reserve(b.size());
    for (float time : b) stretched.push_back(a[0] + s * (time - a[0]));
    return stretched;
}

float DefaultBurstMatcher::getAlignmentScore(const std::vector<float> &a, const std::vector<float> &b) {
    float score = 0.0f;
    for (size_t k = 0; k < b.size() && k < a.size(); ++k) score += scoreCalculator(a[k], b[k]);
    return score;
}

std::vector<std::vector<float>> DefaultBurstMatcher::matchBursts(std::vector<float> reference,
                                                                 std::vector<float> playback) {
    if (reference.empty() || playback.empty()) return {};
    const int n = int(reference.size());
    const int m = int(playback.size());
    float best = 0.0f, second = 0.0f;
    int bestShift = 0, anchorShift = -1;
    for (int i = 0; i <= n + m - 2; ++i) {
        std::vector<std::vector<float>> alignment = constructAlignment(reference, playback, i);
        float score = getAlignmentScore(alignment[0], alignBurstEnds(alignment[0], alignment[1]));
        if (score > best) {
            second = best;
            best = score;
            bestShift = i;
        } else if (score > second) {
            second = score;
        }
        if (std::fabs(reference[getRefBurstToMatch(i, n, m)] - playback[getPlaybackBurstToMatch(i, n, m)]) <
            tolerance()) {
            anchorShift = i;
        }
    }
    int chosen;
    if (best > kClearWinFactor * second) {
        chosen = bestShift;
    } else if (anchorShift != -1) {
        chosen = anchorShift;
    } else {
        return {};
    }
    std::vector<std::vector<float>> alignment = constructAlignment(reference, playback, chosen);
    std::vector<float> differences;
    for (size_t k = 0; k < alignment[0].size(); ++k) differences.push_back(alignment[2][k] - alignment[0][k]);
    return {alignment[0], differences};
}

}  // namespace Oxad
