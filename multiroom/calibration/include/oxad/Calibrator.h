// Plays calibration tones one after another, records each as a playback
// and a reference capture, and fits skew and drift between the two from the
// matched burst times (each capture analysed on a thread of its own).
#ifndef OXAD_CALIBRATOR_H
#define OXAD_CALIBRATOR_H

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "oxad/SuspendSafeThread.h"
#include "oxaengine_export.h"

namespace Oxad {

struct CalibrationTone {
    std::string url;
    std::string clusterId;
    std::string contentId;
    std::string cookie;
    int32_t clientId = -1;
    int32_t playerVersion = 0;
    int64_t durationSec = 0;
    std::string playId;
    int64_t searchStartSec = 0;
    int64_t searchEndSec = 0;
    int64_t matchWindowMs = 0;
};

struct AudioCaptureFormat {
    int32_t channels = 0;
    int32_t encoding = 0;  // 1 signed 16-bit, 2 signed 32-bit
    int32_t sampleRate = 0;
};

class OXA_EXPORT Calibrator {
public:
    // Throws std::invalid_argument for an empty list.
    Calibrator(const std::vector<std::shared_ptr<CalibrationTone>> &tones, bool invertPlayback);
    virtual ~Calibrator();
    Calibrator(const Calibrator &) = delete;
    Calibrator &operator=(const Calibrator &) = delete;

    virtual void continueCalibrationWorkflow();
    virtual void captureCalibrationTone(const std::string &playId, const std::string &captureId);
    virtual void registerToneCaptureComplete(bool success, const std::string &captureId,
                                             const std::string &playbackFile, const std::string &referenceFile,
                                             const AudioCaptureFormat &playbackFormat,
                                             const AudioCaptureFormat &referenceFormat);

    bool hasNextCalibrationTone() const { return !mPendingTones.empty(); }
    // {intercept, slope} of the least-squares line through (x, y).
    static std::vector<float> linearRegression(const std::vector<float> &x, const std::vector<float> &y);

private:
    void downloadNextCalibrationTone();
    void analyzeAudioCapture(const std::string &captureId, const std::string &playbackFile,
                             const std::string &referenceFile, const AudioCaptureFormat &playbackFormat,
                             const AudioCaptureFormat &referenceFormat, std::shared_ptr<CalibrationTone> tone);
    void analyzeAggregateResults();

    std::list<std::unique_ptr<SuspendSafeThread>> mAnalysisThreads;
    std::shared_ptr<CalibrationTone> mCurrentTone;
    std::deque<std::shared_ptr<CalibrationTone>> mPendingTones;
    bool mInvertPlayback;
    // The aggregate step; joined by the destructor rather than detached, so
    // it never outlives the calibrator whose threads it joins.
    std::thread mAggregateThread;
};

}  // namespace Oxad

#endif
