// The nodes of the product's chains: input preparation, echo-reference
// exchange and the front-end processors.
#ifndef VOXDSP_ASP_NODES_H
#define VOXDSP_ASP_NODES_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "voxdsp/asp/echo_reference.h"
#include "voxdsp/asp/pipeline.h"
#include "voxdsp/frame.h"
#include "voxdsp_export.h"

namespace voxdsp {
class AudioFrontEndBase;
}

namespace asp {

struct VoipDiagnosticsRecord;

// What the nodes report to the audio metrics.
class VOXDSP_API AudioMetricsSink {
public:
    virtual ~AudioMetricsSink() = default;
    virtual void addAfeProcessingTime(asp_pipeline_type_t, int64_t) {}
    virtual void recordInvalidMicCal() {}
    virtual void recordVoIPDiagnosticsMetrics(const VoipDiagnosticsRecord *, int32_t, int32_t) {}
};

// The process-wide microphone gains (1.0 = 2^30), filled once.
VOXDSP_API std::vector<int32_t> &micCalibrationTable();
VOXDSP_API int32_t ReadValidateMicCal(const std::string &prefix, int32_t micCount, int32_t defaultValue,
                                      std::vector<int32_t> *table, int32_t firstMic);

class VOXDSP_API Calibrator : public NodeI {
public:
    Calibrator(asp_pipeline_type_t pipeline, const std::string &pathPrefix, int32_t numMics, int32_t defaultValue,
               uint32_t maxInBytes, int32_t firstMic, AudioMetricsSink *metrics = nullptr);
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    int32_t HandleCmd(Command *command) override;
    std::string GetName() override { return "Calibrator"; }

private:
    std::atomic<int32_t> mNumMics;
    int32_t mDefaultGain;
    AudioMetricsSink *mMetrics;
    std::unique_ptr<voxdsp::Frame<int32_t>> mIn, mOut;
    uint32_t max_in_buf_size_in_bytes_;
    std::vector<uint8_t> in_calibrated_buf_;
};

class VOXDSP_API MicChannelExtractor : public NodeI {
public:
    MicChannelExtractor(asp_pipeline_type_t pipeline, uint32_t micChannels, uint32_t inChannels, uint32_t maxInBytes);
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "MicChannelExtractor"; }

private:
    uint32_t mMicChannels;
    uint32_t mActualInChannelCnt;
    uint32_t mMaxExtracedBufSizeInBytes;
    std::vector<uint8_t> mMicBuf;
};

// The reference side of an algorithm configuration that the reader needs.
struct ReaderConfig {
    int32_t refChannelCount = 0;
    int32_t refSampleRate = 0;
};

class VOXDSP_API ErReader : public NodeI {
public:
    ErReader(asp_pipeline_type_t pipeline, const ReaderConfig &config, ReferenceMgrI *manager, int32_t inFormat,
             int32_t inChannels, int32_t inRate, int32_t refFormat, int32_t refDelayNs, uint32_t maxRefBytes);
    ~ErReader() override;
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    int32_t HandleCmd(Command *command) override;
    std::string GetName() override { return "ErReader"; }
    bool registered() const { return mRegistered; }

private:
    uint32_t max_ref_buf_size_in_bytes_;
    std::vector<uint8_t> ref_buf_;
    ReferenceMgrI *mReferenceMgr;
    bool mRegistered = false;
};

class VOXDSP_API ErWriter : public NodeI {
public:
    ErWriter(asp_pipeline_type_t pipeline, int32_t format, int32_t channels, int32_t rate, ReferenceMgrI *manager);
    ~ErWriter() override;
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "ErWriter"; }
    bool registered() const { return mRegistered; }

protected:
    int32_t mFormat, mChannels, mRate;
    ReferenceMgrI *mReferenceMgr;
    bool mRegistered = false;
};

class VOXDSP_API ErWriterDynamicCreateDestroy : public ErWriter {
public:
    ErWriterDynamicCreateDestroy(asp_pipeline_type_t pipeline, int32_t format, int32_t channels, int32_t rate,
                                 ReferenceMgrI *manager);
    int32_t HandleCmd(Command *command) override;
    std::string GetName() override { return "ErWriterDynamicCreateDestroy"; }
};

class VOXDSP_API CopySecondErbToExternal : public NodeI {
public:
    explicit CopySecondErbToExternal(asp_pipeline_type_t pipeline) : NodeI(pipeline, false) {}
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "CopySecondErbToExternal"; }
};

// Replaces the ASR node's own passthrough when the product gives one.
class VOXDSP_API PassthroughHandlerI {
public:
    virtual ~PassthroughHandlerI() = default;
    virtual int32_t Passthrough(const AspBuffer &in, AspBuffer *out, void *aecOut) = 0;
};

template <typename AfeProcType, typename OutAfeProcType>
class AsrAfeProcessor;

template <>
class VOXDSP_API AsrAfeProcessor<float, short> : public NodeI {
public:
    AsrAfeProcessor(asp_pipeline_type_t pipeline, voxdsp::AudioFrontEndBase *afe, BeamReporter *beamReporter,
                    bool passthrough, EventCallback eventReporter, uint32_t maxAecBytes,
                    PassthroughHandlerI *handler, AudioMetricsSink *metrics = nullptr);
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "AsrAfeProcessor"; }
    virtual int32_t Passthrough(const AspBuffer &in, AspBuffer *out, void *aecOut);
    virtual int32_t doMoreProcessing() { return 0; }

private:
    int32_t runBatches(Tray *tray);
    voxdsp::AudioFrontEndBase *afe_;
    BeamReporter *beam_reporter_;
    uint32_t max_aec_buf_size_in_bytes_;
    PassthroughHandlerI *mHandler;
    AudioMetricsSink *mMetrics;
    std::unique_ptr<voxdsp::Frame<float>> mIn, mRef, mAec;
    std::unique_ptr<voxdsp::Frame<int16_t>> mOut;
    std::vector<uint8_t> aec_out_buf_;
};

template <typename AfeProcType>
class VoiceAfeProcessor;

template <>
class VOXDSP_API VoiceAfeProcessor<float> : public NodeI {
public:
    VoiceAfeProcessor(asp_pipeline_type_t pipeline, voxdsp::AudioFrontEndBase *afe, bool passthrough,
                      AudioMetricsSink *metrics = nullptr);
    ~VoiceAfeProcessor() override;
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "VoiceAfeProcessor"; }

private:
    voxdsp::AudioFrontEndBase *afe_;
    AudioMetricsSink *mMetrics;
    std::unique_ptr<voxdsp::Frame<float>> mIn, mOut, mRef;
};

template <typename AfeProcType>
class SpeakerAfeProcessor;

template <>
class VOXDSP_API SpeakerAfeProcessor<float> : public NodeI {
public:
    SpeakerAfeProcessor(asp_pipeline_type_t pipeline, voxdsp::AudioFrontEndBase *afe, bool passthrough,
                        uint32_t maxOutBytes, std::vector<float> gains, float referenceGain,
                        AudioMetricsSink *metrics = nullptr);
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    int32_t HandleCmd(Command *command) override;
    std::string GetName() override { return "SpeakerAfeProcessor"; }

private:
    int32_t passthrough(Tray *tray);
    int32_t runBatches(Tray *tray);
    voxdsp::AudioFrontEndBase *afe_;
    std::vector<float> mGains;
    float mReferenceGain;
    AudioMetricsSink *mMetrics;
    std::unique_ptr<voxdsp::Frame<float>> mIn, mOut, mFull;
    uint32_t max_out_buf_size_in_bytes_;
    std::vector<uint8_t> out_stereo_;
    std::atomic<bool> mCalibrationEnabled{false};
    uint32_t mDevice = 0;
    std::mutex mMutex;
};

}  // namespace asp

#endif
