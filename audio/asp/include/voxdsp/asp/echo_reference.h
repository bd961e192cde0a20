// Echo reference: one buffer per reader/writer pipeline pair, aligned to the
// bit-exact loopback channels of the capture input, and the manager that
// connects the pipelines' reference nodes.
#ifndef VOXDSP_ASP_ECHO_REFERENCE_H
#define VOXDSP_ASP_ECHO_REFERENCE_H

#include <time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "voxdsp/asp/asp_buffer.h"
#include "voxdsp/asp/asp_types.h"
#include "voxdsp_export.h"

struct SpeexResamplerState_;

namespace asp {

struct EchoReferenceReader {
    int32_t primary_channel_count_ = 0;
    int32_t mExtraDelayNs = 0;
    int32_t format_ = 0;
    int32_t channel_count_ = 0;
    int32_t sample_rate_ = 0;
    int32_t in_format_ = 0;
    int32_t in_channel_count_ = 0;
    int32_t mInSampleRate = 0;
    asp_pipeline_type_t pipeline = ASP_PIPELINE_INVALID;
};

struct EchoReferenceWriter {
    int32_t format_ = 0;
    int32_t channel_count_ = 0;
    int32_t sample_rate_ = 0;
    asp_pipeline_type_t pipeline = ASP_PIPELINE_INVALID;
};

// What the reference nodes use.
class VOXDSP_API ReferenceMgrI {
public:
    virtual ~ReferenceMgrI() = default;
    virtual int32_t OnReaderCreated(asp_pipeline_type_t pipeline, int32_t refDelayNs, int32_t refFormat,
                                    int32_t refChannelCount, int32_t refSampleRate, int32_t inFormat,
                                    int32_t inChannelCount, int32_t inSampleRate) = 0;
    virtual int32_t OnWriterCreated(asp_pipeline_type_t pipeline, int32_t format, int32_t channelCount,
                                    int32_t sampleRate) = 0;
    virtual int32_t OnReaderDestroyed(asp_pipeline_type_t pipeline) = 0;
    virtual int32_t OnWriterDestroyed(asp_pipeline_type_t pipeline) = 0;
    virtual asp_ref_sync_status_t Read(asp_pipeline_type_t reader, const AspBuffer &input, AspBuffer *reference,
                                       int32_t delay, const timespec &timestamp) = 0;
    virtual int32_t SupplyReference(asp_pipeline_type_t writer, const AspBuffer &reference, int32_t delay,
                                    const timespec &timestamp, const void *secondReference) = 0;
    virtual int32_t RefSilenceInsertedInMs(asp_pipeline_type_t reader) = 0;
    virtual asp_ref_sync_status_t GetExtRefSyncStatus() { return extRefSyncStatus_.load(); }
    virtual int32_t GetRefReaderChannelCount(asp_pipeline_type_t) { return 2; }
    virtual int32_t HandleCmd(const Command &) { return 0; }

    void SetExtRefSyncStatus(asp_ref_sync_status_t status) { extRefSyncStatus_.store(status); }

protected:
    std::atomic<asp_ref_sync_status_t> extRefSyncStatus_{ASP_REF_SYNC_WAITING};
};

// What a buffer sees of its manager.
class VOXDSP_API EchoReference : public ReferenceMgrI {
public:
    virtual void OnSynchronized() = 0;
    virtual void SetSyncCallback(const std::function<void()> &callback) = 0;
    virtual void SetInPlayback(bool inPlayback) = 0;
    virtual void setActivePlaybackDevice(uint32_t deviceMask) = 0;
};

class VOXDSP_API EchoReferenceBuffer {
public:
    // The pair's buffer, or empty when the pair cannot be served.
    static std::shared_ptr<EchoReferenceBuffer> Create(const EchoReferenceReader &reader,
                                                       const EchoReferenceWriter &writer, EchoReference *parent);
    virtual ~EchoReferenceBuffer() = default;
    virtual int32_t Write(const void *data, int32_t frames, int32_t delay, const timespec &timestamp,
                          const void *secondReference) = 0;
    virtual asp_ref_sync_status_t Read(void *out, int32_t frames, int32_t delay, const timespec &timestamp,
                                       const void *input, int32_t inputFrames) = 0;
    virtual int32_t RefSilenceInsertedInMs() = 0;

protected:
    EchoReferenceBuffer(asp_pipeline_type_t pipeline, EchoReference *parent) : pipeline_(pipeline), parent_(parent) {}
    asp_pipeline_type_t pipeline_;
    EchoReference *parent_;
};

class VOXDSP_API EchoReferenceBufferMatching : public EchoReferenceBuffer {
public:
    EchoReferenceBufferMatching(const EchoReferenceReader &reader, asp_pipeline_type_t writerPipeline,
                                int32_t writerRate, EchoReference *parent);
    ~EchoReferenceBufferMatching() override;
    int32_t Write(const void *data, int32_t frames, int32_t delay, const timespec &timestamp,
                  const void *secondReference) override;
    asp_ref_sync_status_t Read(void *out, int32_t frames, int32_t delay, const timespec &timestamp,
                               const void *input, int32_t inputFrames) override;
    int32_t RefSilenceInsertedInMs() override { return 0; }

    // For tests and the benchmark.
    int32_t ratio() const { return ratio_; }
    int32_t loopbackOffset() const { return loopbackOffset_; }
    bool hasResampler() const { return resampler_ != nullptr; }
    bool syncEnabled() const { return syncEnabled_; }
    size_t queuedBytes();

private:
    asp_ref_sync_status_t match(const uint8_t *input, int32_t frames);
    bool frameMatches(const uint8_t *reference, const uint8_t *inputFrame) const;
    uint16_t loopbackSample(const uint8_t *inputFrame, int32_t channel) const;
    bool secondValid() const { return buffer_stereo_.size() == buffer_.size(); }
    void dropFront(size_t bytes);
    void appendResampled(const int16_t *data, int32_t frames, size_t *appended);
    bool checkedSize(uintptr_t source, size_t bytes) const;

    int32_t refFormat_, refChannels_, refRate_, refFrameSize_;
    int32_t inFormat_, inChannels_, inRate_, inFrameSize_, inSampleBytes_;
    int32_t loopbackOffset_, ratio_, wr_sample_rate;
    bool writerIsA2dp_, readerIsSwwref_, syncEnabled_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> buffer_stereo_;
    bool secondPresent_ = false;
    bool synchronised_ = false;
    SpeexResamplerState_ *resampler_ = nullptr;
    std::vector<uint8_t> scratch_;
    std::vector<uint32_t> pattern_;
    std::vector<uint32_t> decimated_;
    std::mutex mutex_;
};

class VOXDSP_API EchoReferenceWithExternalSync : public EchoReference {
public:
    EchoReferenceWithExternalSync();
    ~EchoReferenceWithExternalSync() override;

    int32_t OnReaderCreated(asp_pipeline_type_t pipeline, int32_t refDelayNs, int32_t refFormat,
                            int32_t refChannelCount, int32_t refSampleRate, int32_t inFormat,
                            int32_t inChannelCount, int32_t inSampleRate) override;
    int32_t OnWriterCreated(asp_pipeline_type_t pipeline, int32_t format, int32_t channelCount,
                            int32_t sampleRate) override;
    int32_t OnReaderDestroyed(asp_pipeline_type_t pipeline) override;
    int32_t OnWriterDestroyed(asp_pipeline_type_t pipeline) override;
    asp_ref_sync_status_t Read(asp_pipeline_type_t reader, const AspBuffer &input, AspBuffer *reference,
                               int32_t delay, const timespec &timestamp) override;
    int32_t SupplyReference(asp_pipeline_type_t writer, const AspBuffer &reference, int32_t delay,
                            const timespec &timestamp, const void *secondReference) override;
    int32_t RefSilenceInsertedInMs(asp_pipeline_type_t reader) override;
    int32_t GetRefReaderChannelCount(asp_pipeline_type_t reader) override;
    int32_t HandleCmd(const Command &command) override;
    void OnSynchronized() override;
    void SetSyncCallback(const std::function<void()> &callback) override;
    void SetInPlayback(bool inPlayback) override;
    void setActivePlaybackDevice(uint32_t deviceMask) override;

    // For tests.
    asp_pipeline_type_t activeWriter();
    bool inPlayback();
    bool hasBufferEntry(asp_pipeline_type_t reader, asp_pipeline_type_t writer);
    std::shared_ptr<EchoReferenceBuffer> buffer(asp_pipeline_type_t reader, asp_pipeline_type_t writer);

private:
    void applyChannelFollowing();
    void makeActive(asp_pipeline_type_t writer);

    std::mutex mutex_;
    asp_pipeline_type_t active_writer_ = ASP_PIPELINE_INVALID;
    std::unordered_map<int32_t, EchoReferenceReader> readers_;
    std::unordered_map<int32_t, EchoReferenceWriter> writers_;
    std::vector<int32_t> writerOrder_;  // registration order, the table order used for choices
    std::unordered_map<int32_t, std::unordered_map<int32_t, std::shared_ptr<EchoReferenceBuffer>>> buffers_;
    std::function<void()> syncCallback_;
    bool in_playback_ = false;
};

// The front end's compact device identifier of an output device mask.
VOXDSP_API uint32_t toAfeDeviceId(uint32_t deviceMask);

// Passes the selected beam to the host, looking at it every 61st block.
class VOXDSP_API BeamReporter {
public:
    using EventFn = std::function<int32_t(int32_t code, int32_t size, const void *data)>;
    explicit BeamReporter(EventFn report) : report_(std::move(report)) {}
    virtual ~BeamReporter() = default;
    virtual void ReportBeam(int32_t beam);

private:
    EventFn report_;
    int32_t lastBeam_ = -1;
    uint32_t calls_ = 0;
};
constexpr int32_t kEventBeamIndex = 3;

}  // namespace asp

#endif
