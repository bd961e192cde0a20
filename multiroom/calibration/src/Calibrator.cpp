#include "oxad/Calibrator.h"

#include <cstdio>
#include <stdexcept>

#include "oxad/BurstDetection.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {

constexpr int kLogFailure = 1;
constexpr int kLogStep = 3;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int kEncoding16 = 1;
constexpr int kEncoding32 = 2;
constexpr size_t kMinPairs = 2;

OSInterface *os() { return Vp::mosi; }

// The burst times of one capture file; false (logged) for an encoding that
// is neither 16- nor 32-bit.
bool burstTimes(const std::string &file, const AudioCaptureFormat &format, bool invert, const CalibrationTone &tone,
                const char *which, std::vector<float> *times) {
    if (format.encoding == kEncoding16) {
        *times = DiamondBurstDetector<int16_t>(file, format.channels, format.sampleRate, invert,
                                               float(tone.matchWindowMs))
                     .getBurstTimes(tone.searchStartSec, tone.searchEndSec);
    } else if (format.encoding == kEncoding32) {
        *times = DiamondBurstDetector<int32_t>(file, format.channels, format.sampleRate, invert,
                                               float(tone.matchWindowMs))
                     .getBurstTimes(tone.searchStartSec, tone.searchEndSec);
    } else {
        OXAD_LOG(kLogFailure, "Calibrator:analyzeAudioCapture:cannot recognize encoding %d on %s file %s",
                 format.encoding, which, file.c_str());
        return false;
    }
    if (std::remove(file.c_str()) != 0) {
        OXAD_LOG(kLogFailure, "Calibrator:analyzeAudioCapture:failed to remove file %s", file.c_str());
    }
    return true;
}

}  // namespace

Calibrator::Calibrator(const std::vector<std::shared_ptr<CalibrationTone>> &tones, bool invertPlayback)
    : mPendingTones(tones.begin(), tones.end()), mInvertPlayback(invertPlayback) {
    if (tones.empty()) {
        OXAD_LOG(kLogFailure, "Calibrator:Constructor:empty list of calibration tones to play");
        throw std::invalid_argument("empty list of calibration tones");
    }
}

Calibrator::~Calibrator() {
    if (mAggregateThread.joinable()) mAggregateThread.join();
    for (auto &thread : mAnalysisThreads) {
        if (thread->joinable()) thread->join();
    }
    mAnalysisThreads.clear();
}

void Calibrator::continueCalibrationWorkflow() {
    if (mPendingTones.empty()) {
        if (!mAggregateThread.joinable()) mAggregateThread = std::thread(&Calibrator::analyzeAggregateResults, this);
        return;
    }
    if (!mCurrentTone) downloadNextCalibrationTone();
}

void Calibrator::downloadNextCalibrationTone() {
    mCurrentTone = mPendingTones.front();
    mPendingTones.pop_front();
    DownloadAudioInfo info;
    info.clusterId = mCurrentTone->clusterId;
    info.contentId = mCurrentTone->contentId;
    info.clientId = static_cast<ClientId>(mCurrentTone->clientId);
    info.cookie = mCurrentTone->cookie;
    OSInterface::AudioResource resource;
    resource.url = mCurrentTone->url;
    if (OSInterface *osi = os()) osi->downloadAudio(resource, info, mCurrentTone->playerVersion);
}

void Calibrator::captureCalibrationTone(const std::string &playId, const std::string &captureId) {
    OSInterface *osi = os();
    if (!mCurrentTone || !osi) return;  // no tone waits for its capture
    mCurrentTone->playId = playId;
    long long now = osi->currentCommonTimeNs();
    DownloadAudioInfo info;
    info.id = playId;
    info.contentId = mCurrentTone->contentId;
    info.clientId = static_cast<ClientId>(mCurrentTone->clientId);
    osi->captureAudio((mCurrentTone->durationSec + 1) * kNsPerSec, captureId);
    osi->playAudio(now + kNsPerSec, info);
}

void Calibrator::registerToneCaptureComplete(bool success, const std::string &captureId,
                                             const std::string &playbackFile, const std::string &referenceFile,
                                             const AudioCaptureFormat &playbackFormat,
                                             const AudioCaptureFormat &referenceFormat) {
    if (success) {
        OXAD_LOG(kLogStep,
                 "Calibrator:registerToneCaptureComplete:tone capture succeeded. Playback file is at %s and ref file "
                 "is at %s",
                 playbackFile.c_str(), referenceFile.c_str());
        std::shared_ptr<CalibrationTone> tone = mCurrentTone;
        mAnalysisThreads.push_back(std::make_unique<SuspendSafeThread>(
            [this, captureId, playbackFile, referenceFile, playbackFormat, referenceFormat, tone] {
                analyzeAudioCapture(captureId, playbackFile, referenceFile, playbackFormat, referenceFormat, tone);
            },
            "calibrator"));
    } else {
        OXAD_LOG(kLogStep, "Calibrator:registerToneCaptureComplete:tone capture failed. Trying next tone.");
    }
    mCurrentTone.reset();
    continueCalibrationWorkflow();
}

void Calibrator::analyzeAudioCapture(const std::string &captureId, const std::string &playbackFile,
                                     const std::string &referenceFile, const AudioCaptureFormat &playbackFormat,
                                     const AudioCaptureFormat &referenceFormat, std::shared_ptr<CalibrationTone> tone) {
    OXAD_LOG(kLogStep, "Calibrator:analyzeAudioCapture:about to analyze the capture with captureId %s",
             captureId.c_str());
    if (!tone) return;
    std::vector<float> playbackTimes, referenceTimes;
    if (!burstTimes(playbackFile, playbackFormat, mInvertPlayback, *tone, "playback", &playbackTimes)) return;
    if (!burstTimes(referenceFile, referenceFormat, false, *tone, "reference", &referenceTimes)) return;
    DefaultBurstMatcher matcher(float(tone->matchWindowMs));
    std::vector<std::vector<float>> matched = matcher.matchBursts(referenceTimes, playbackTimes);
    if (matched.size() < 2 || matched[0].size() < kMinPairs) {
        OXAD_LOG(kLogFailure, "Calibrator:analyzeAudioCapture:burst matching failed");
        return;
    }
    std::vector<float> line = linearRegression(matched[0], matched[1]);
    OXAD_LOG(kLogStep, "Calibrator:analyzeAudioCapture:skew %f and drift %f", double(line[0]), double(line[1]));
}

std::vector<float> Calibrator::linearRegression(const std::vector<float> &x, const std::vector<float> &y) {
    const size_t n = std::min(x.size(), y.size());
    if (n == 0) return {0.0f, 0.0f};
    double sumX = 0, sumY = 0;
    for (size_t i = 0; i < n; ++i) {
        sumX += x[i];
        sumY += y[i];
    }
    const double meanX = sumX / double(n);
    const double meanY = sumY / double(n);
    double products = 0, squares = 0;
    for (size_t i = 0; i < n; ++i) {
        float dx = float(x[i] - meanX);
        products += dx * float(y[i] - meanY);
        squares += double(dx) * double(dx);
    }
    float slope = float(products / squares);
    float intercept = float(meanY - slope * meanX);
    return {intercept, slope};
}

void Calibrator::analyzeAggregateResults() {
    while (!mAnalysisThreads.empty()) {
        if (mAnalysisThreads.front()->joinable()) mAnalysisThreads.front()->join();
        mAnalysisThreads.pop_front();
    }
    OXAD_LOG(kLogStep, "Calibrator:analyzeAggregateResults:about to event the final results of our calibration tone "
                       "analysis");
}

}  // namespace Oxad
