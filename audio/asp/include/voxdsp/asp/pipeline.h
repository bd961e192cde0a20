// A pipeline: one host stream of one pipeline type run through a fixed chain
// of nodes that share one tray of buffer descriptions.
#ifndef VOXDSP_ASP_PIPELINE_H
#define VOXDSP_ASP_PIPELINE_H

#include <time.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "voxdsp/asp/asp_buffer.h"
#include "voxdsp/asp/asp_types.h"
#include "voxdsp_export.h"

namespace voxdsp {
class AudioFrontEndBase;
}

// What the host may pass with a period; the service reads only the second
// echo-reference buffer of the speaker pipeline.
struct asp_info_t {
    int32_t reserved[2];
    void *second_ref_buf;
    uint32_t second_ref_capacity;
    uint32_t second_ref_written;
};

namespace asp {

// Command codes the pipelines check themselves.
constexpr int32_t ASP_CMD_NOTIFY_PLAYBACK_STATUS = 0;
constexpr int32_t ASP_CMD_NOTIFY_ACTUAL_PLAYBACK_ACTIVE_DEVICE = 50;
constexpr int32_t ASP_CMD_SET_MIC_CALIBRATION = 143;
constexpr int32_t kEventPipelineState = 19;

using EventCallback = std::function<int32_t(int32_t code, int32_t size, const void *data)>;

// The ten process words of the host.
struct ProcessArgs {
    const void *in_buf = nullptr;
    int32_t *in_sample_count = nullptr;
    const void *ref_buf = nullptr;
    int32_t *ref_sample_count = nullptr;
    void *out_buf = nullptr;
    int32_t *out_sample_count = nullptr;
    int32_t delay = 0;
    timespec timestamp{0, 0};
    asp_info_t *info = nullptr;
};

struct TrayBuffer {
    BufferHeader header;
    uint32_t sample_count = 0;
    uint32_t afe_batch_sample_count = 0;
    uint32_t afe_frame_count = 0;
    void *buf = nullptr;
};

// The handle the host holds; operations a pipeline does not implement answer
// as the base does.
class VOXDSP_API asp_pipeline_t {
public:
    explicit asp_pipeline_t(voxdsp::AudioFrontEndBase *afe) : mAfe(afe) {}
    virtual ~asp_pipeline_t() = default;
    virtual int32_t isInitialised() { return 1; }
    virtual int32_t SetDevice(uint32_t) { return ASP_STATUS_NOT_HANDLED; }
    virtual int32_t GetDevices() { return 0; }
    virtual int32_t ExecuteCommand(int32_t, uint32_t, const void *, uint32_t *, void *) { return ASP_STATUS_NOT_HANDLED; }
    virtual int32_t Process(const ProcessArgs &) { return ASP_STATUS_NOT_HANDLED; }
    virtual int32_t processingDelay() { return mProcessingDelay.load(); }
    virtual int32_t SetExtRefSyncStatus(asp_ref_sync_status_t) { return ASP_STATUS_NOT_HANDLED; }
    virtual int32_t furtherQuery() { return 0; }

    voxdsp::AudioFrontEndBase *mAfe;
    std::atomic<int32_t> mProcessingDelay{INT32_MIN};
};

class VOXDSP_API NodeI {
public:
    struct Tray {
        TrayBuffer in_buf, calibrated_buf, extracted_buf, ref_buf, ref_fullband_buf;
        int32_t ref_sync = ASP_REF_SYNC_WAITING;
        uint32_t ref_silence_ms = 0;
        TrayBuffer out_buf, out_fullband_buf, out_aec_buf;
    };

    NodeI(asp_pipeline_type_t pipeline, bool passthrough);
    virtual ~NodeI() = default;
    virtual int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) = 0;
    virtual int32_t HandleCmd(Command *) { return 0; }
    virtual std::string GetName() = 0;

    void setEventReporter(EventCallback reporter) { mEventReporter = std::move(reporter); }

protected:
    asp_pipeline_type_t mPipelineId;
    bool mPassthrough;
    EventCallback mEventReporter = [](int32_t, int32_t, const void *) { return 0; };
};

// One port of a pipeline: its header and the front end's batch length.
struct AspPort {
    BufferHeader header;
    uint32_t afe_batch_sample_count = 0;
};

class VOXDSP_API Pipeline : public asp_pipeline_t {
public:
    struct AspAttribute {
        AspPort input, reference, output, aec_output;
    };

    // `micCount` is the hardware definition's microphone count (command 143);
    // -1 reads it from the process's configuration.
    Pipeline(asp_pipeline_type_t type, const AspAttribute &attribute, voxdsp::AudioFrontEndBase *afe,
             EventCallback eventCb, int32_t micCount = -1);
    ~Pipeline() override;

    void addNode(std::unique_ptr<NodeI> node);
    int32_t SetDevice(uint32_t mask) override;
    int32_t GetDevices() override;
    int32_t ExecuteCommand(int32_t code, uint32_t size, const void *data, uint32_t *replySize, void *reply) override;
    int32_t Process(const ProcessArgs &args) override;
    int32_t SetExtRefSyncStatus(asp_ref_sync_status_t status) override;
    int32_t DispatchCmdToAllNodes(Command *command);

    const NodeI::Tray &tray() const { return mTray; }
    asp_pipeline_type_t type() const { return mPipelineId; }
    static std::string describe(const NodeI::Tray &tray);

private:
    asp_pipeline_type_t mPipelineId;
    uint32_t mAfeBatchInSampleCount;
    uint32_t mAfeBatchRefSampleCount;
    EventCallback mEventCb;
    std::vector<std::unique_ptr<NodeI>> mNodes;
    NodeI::Tray mTray;
    timespec mTimestamp{0, 0};
    int32_t mMicCount;
    std::string mTraceName;
    std::vector<std::string> mNodeTraceNames;  // built once, not per period
};

// The capture tap at the end of every chain.
class VOXDSP_API DataDumper : public NodeI {
public:
    explicit DataDumper(asp_pipeline_type_t pipeline) : NodeI(pipeline, false) {}
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "DataDumper"; }
};

// The first node of the A2DP chain: the input is the output.
class VOXDSP_API ForwardInBufToOutBuf : public NodeI {
public:
    explicit ForwardInBufToOutBuf(asp_pipeline_type_t pipeline) : NodeI(pipeline, false) {}
    int32_t Process(Tray *tray, int32_t delay, const timespec &timestamp, asp_info_t *info) override;
    std::string GetName() override { return "ForwardInBufToOutBuf"; }
};

}  // namespace asp

#endif
