// The pipeline: host arguments into the tray, the node chain, commands.
#include "voxdsp/asp/pipeline.h"

#include <android/log.h>
#include <cutils/trace.h>

#include <cstring>
#include <sstream>

#include "voxdsp/asp/asp_config.h"
#include "voxdsp/asp/fd_storage.h"

// Runs an ordered chain of audio nodes over one Tray per pipeline and turns host calls into tray
// entries and commands. The constructor lays out the tray from the stream attributes, addNode
// fixes the running order, and Process checks the host's arguments, points the tray at its buffers
// and calls the nodes until one fails. Commands go through the same node list, where a node may
// decline one without stopping the others. Creation and destruction are reported through the event
// callback. Two small nodes are defined here as well, one capturing streams and one forwarding the
// input as output.
#define PL_TAG "ASP/Pipeline"
#define PL_ERR(...) __android_log_print(ANDROID_LOG_ERROR, PL_TAG, __VA_ARGS__)
#define PL_INFO(...) __android_log_print(ANDROID_LOG_INFO, PL_TAG, __VA_ARGS__)
#define PL_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, PL_TAG, __VA_ARGS__)

namespace asp {
namespace {

// Carries over only what stays fixed for the stream, the header and batch size. Sample pointers
// and counts are set for each period by Process or by the nodes.
TrayBuffer trayBuffer(const AspPort &port) {
    TrayBuffer buffer;
    buffer.header = port.header;
    buffer.afe_batch_sample_count = port.afe_batch_sample_count;
    return buffer;
}

void describeBuffer(std::ostringstream &out, const TrayBuffer &b) {
    out << "format: " << b.header.format << " sample_depth: " << b.header.sample_depth
        << " channel_count: " << b.header.channel_count << " sample_rate: " << b.header.sample_rate
        << " sample_count: " << b.sample_count << " afe_batch_sample_count: " << b.afe_batch_sample_count
        << " afe_frame_count: " << b.afe_frame_count << " buf: " << b.buf;
}

// Without a loaded configuration the count is 0, and ExecuteCommand then rejects microphone
// calibration.
int32_t configuredMicCount() {
    const Config *config = AspConfig::instance().getConfig();
    return config ? static_cast<int32_t>(config->hwDef().mics().num()) : 0;
}

// The payload is two int32_t words, 8 bytes, and lives on this stack frame, so a callback that
// needs it later must copy it. The callback must be callable.
void reportState(const EventCallback &callback, asp_pipeline_type_t type, int32_t state) {
    const int32_t words[2] = {type, state};
    callback(kEventPipelineState, sizeof(words), words);
}

// Points a tray entry at the host's buffer and counts its whole batches.
void fillEntry(TrayBuffer *entry, const void *buffer, const int32_t *count) {
    // Tray entries hold plain void pointers, so the const of the host's input is dropped here.
    // Nodes should still treat that memory as read-only.
    entry->buf = const_cast<void *>(buffer);
    entry->sample_count = count ? static_cast<uint32_t>(*count) : 0;
    // Rounds down to whole batches: 480 samples with a batch of 160 give 3, and so do 500. A zero
    // batch size yields 0 instead of a division by zero.
    entry->afe_frame_count =
        (count && entry->afe_batch_sample_count) ? entry->sample_count / entry->afe_batch_sample_count : 0;
}

}  // namespace

NodeI::NodeI(asp_pipeline_type_t pipeline, bool passthrough) : mPipelineId(pipeline), mPassthrough(passthrough) {
    __android_log_print(ANDROID_LOG_DEBUG, "ASP/NodeI", "%s() mPipelineId = %d mPassthrough = %d", "NodeI", pipeline,
                        passthrough);
}

// A negative micCount means the configured number is used, whereas 0 is taken literally. State 1
// is reported before any node has been added, so the callback must not expect a working chain yet.
Pipeline::Pipeline(asp_pipeline_type_t type, const AspAttribute &attribute, voxdsp::AudioFrontEndBase *afe,
                   EventCallback eventCb, int32_t micCount)
    : asp_pipeline_t(afe),
      mPipelineId(type),
      mAfeBatchInSampleCount(attribute.input.afe_batch_sample_count),
      mAfeBatchRefSampleCount(attribute.reference.afe_batch_sample_count),
      mEventCb(std::move(eventCb)),
      mMicCount(micCount >= 0 ? micCount : configuredMicCount()),
      mTraceName("ASP.Pipeline.Process." + std::to_string(type)) {
    // The derived entries begin with the input's header because nodes compare against it:
    // MicChannelExtractor demands equal format, depth and rate in in_buf and extracted_buf.
    mTray.in_buf = mTray.calibrated_buf = mTray.extracted_buf = trayBuffer(attribute.input);
    mTray.ref_buf = mTray.ref_fullband_buf = trayBuffer(attribute.reference);
    mTray.out_buf = mTray.out_fullband_buf = trayBuffer(attribute.output);
    mTray.out_aec_buf = trayBuffer(attribute.aec_output);
    if (!mEventCb) {
        PL_ERR("%s", "mEventCb");
        mEventCb = [](int32_t, int32_t, const void *) { return 0; };
    }
    reportState(mEventCb, mPipelineId, 1);
    PL_INFO("%s() mPipelineId = %d, mTray = %s", "Pipeline", mPipelineId, describe(mTray).c_str());
}

// State 0 is reported while the nodes still exist. They are then removed one by one because a
// vector does not promise the order in which it destroys its elements, and later nodes should go
// before those they follow.
Pipeline::~Pipeline() {
    reportState(mEventCb, mPipelineId, 0);
    while (!mNodes.empty()) mNodes.pop_back();  // last to first
}

// Call order is processing order. The name is taken before the move, which leaves node null, and
// both vectors grow together so that index i refers to the same node in each. Building the trace
// name here saves composing a string in every period.
void Pipeline::addNode(std::unique_ptr<NodeI> node) {
    mNodeTraceNames.push_back("ASP.Node." + node->GetName() + "." + std::to_string(mPipelineId));
    mNodes.push_back(std::move(node));
}

std::string Pipeline::describe(const NodeI::Tray &tray) {
    std::ostringstream out;
    const std::pair<const char *, const TrayBuffer *> before[] = {{"in_buf", &tray.in_buf},
                                                                 {"calibrated_buf", &tray.calibrated_buf},
                                                                 {"extracted_buf", &tray.extracted_buf},
                                                                 {"ref_buf", &tray.ref_buf},
                                                                 {"ref_fullband_buf", &tray.ref_fullband_buf}};
    for (const auto &entry : before) {
        out << "\n" << entry.first << ": ";
        describeBuffer(out, *entry.second);
    }
    out << "\nref_sync: " << tray.ref_sync << "\nref_silence_ms: " << tray.ref_silence_ms;
    const std::pair<const char *, const TrayBuffer *> after[] = {
        {"out_buf", &tray.out_buf}, {"out_fullband_buf", &tray.out_fullband_buf}, {"out_aec_buf", &tray.out_aec_buf}};
    for (const auto &entry : after) {
        out << "\n" << entry.first << ": ";
        describeBuffer(out, *entry.second);
    }
    return out.str();
}

// Runs one period. All argument checks come before the first write to the tray, so a rejected call
// leaves the previous state as it was. The output count is written back only when the whole chain
// has succeeded.
int32_t Pipeline::Process(const ProcessArgs &a) {
    constexpr const char *fn = "Process";
    // The two negations reduce the pointers to null or not null, so the test fails when exactly
    // one of them is given. The reference and output pairs follow the same rule.
    if (!a.in_buf != !a.in_sample_count) {
        PL_ERR("%s() mPipelineId %d. Invalid argument in_buf %p in_sample_count %p", fn, mPipelineId, a.in_buf,
               static_cast<const void *>(a.in_sample_count));
        return ASP_STATUS_INVALID;
    }
    if (!a.ref_buf != !a.ref_sample_count) {
        PL_ERR("%s() mPipelineId %d. Invalid argument ref_buf %p ref_sample_count %p", fn, mPipelineId, a.ref_buf,
               static_cast<const void *>(a.ref_sample_count));
        return ASP_STATUS_INVALID;
    }
    if (!a.out_buf != !a.out_sample_count) {
        PL_ERR("%s() mPipelineId %d. Invalid argument out_buf %p out_sample_count %p", fn, mPipelineId, a.out_buf,
               static_cast<const void *>(a.out_sample_count));
        return ASP_STATUS_INVALID;
    }
    const int32_t inCount = a.in_sample_count ? *a.in_sample_count : 0;
    const int32_t refCount = a.ref_sample_count ? *a.ref_sample_count : 0;
    const int32_t outCount = a.out_sample_count ? *a.out_sample_count : 0;
    // The sign is tested first because -1 cast to unsigned would be 4294967295 and pass as large
    // enough. With a batch of 160, 159 samples are refused and 160 accepted. An absent input
    // counts as 0 samples.
    if (inCount < 0 || static_cast<uint32_t>(inCount) < mAfeBatchInSampleCount) {
        PL_ERR("%s() mPipelineId %d. Invalid input sample_count %d, mAfeBatchInSampleCount %d", fn, mPipelineId,
               inCount, static_cast<int>(mAfeBatchInSampleCount));
        return ASP_STATUS_INVALID;
    }
    // The reference is optional, so its count matters only when a buffer came with it.
    if (a.ref_buf && (refCount < 0 || static_cast<uint32_t>(refCount) < mAfeBatchRefSampleCount)) {
        PL_ERR("%s() mPipelineId %d. Invalid ref sample_count %d, mAfeBatchRefSampleCount %d", fn, mPipelineId,
               refCount, static_cast<int>(mAfeBatchRefSampleCount));
        return ASP_STATUS_INVALID;
    }
    if (outCount < 0) {
        PL_ERR("%s() mPipelineId %d. Invalid argument out_buf %p out_sample_count %p", fn, mPipelineId, a.out_buf,
               static_cast<const void *>(a.out_sample_count));
        return ASP_STATUS_INVALID;
    }
    mTimestamp = a.timestamp;
    // From here on each return has to close this trace section. The rejections above leave before
    // it is opened.
    ATRACE_BEGIN(mTraceName.c_str());
    mProcessingDelay.store(a.delay, std::memory_order_seq_cst);
    fillEntry(&mTray.in_buf, a.in_buf, a.in_sample_count);
    // Without a host reference the entry keeps what an earlier period left there, such as the
    // pointer ErReader stored.
    if (a.ref_buf) fillEntry(&mTray.ref_buf, a.ref_buf, a.ref_sample_count);
    mTray.out_buf.buf = a.out_buf;
    mTray.out_buf.sample_count = static_cast<uint32_t>(outCount);
    // Nodes see each other's work through mTray, so their order matters. The first nonzero status
    // ends the period and is returned unchanged, and the nodes after it do not run.
    for (size_t i = 0; i < mNodes.size(); ++i) {
        NodeI *node = mNodes[i].get();
        ATRACE_BEGIN(mNodeTraceNames[i].c_str());
        const int32_t status = node->Process(&mTray, a.delay, a.timestamp, a.info);
        ATRACE_END();
        if (status != 0) {
            // The node's own section is already closed above, so this ends the pipeline's section
            // and keeps begin and end calls paired.
            ATRACE_END();
            return status;
        }
    }
    // A node may have changed the count, as ForwardInBufToOutBuf does by replacing the whole
    // entry, so the host is told the tray's final value.
    if (a.out_sample_count) *a.out_sample_count = static_cast<int32_t>(mTray.out_buf.sample_count);
    ATRACE_END();
    return ASP_STATUS_OK;
}

// Offers the command to the nodes in chain order. A node that does not handle it is no error, but
// any other nonzero status stops the round. Nodes already visited keep their changes: when
// Calibrator reports a zero gain, the table is updated and the nodes behind it never see the
// command.
int32_t Pipeline::DispatchCmdToAllNodes(Command *command) {
    if (!command || command->id == INVALID_CMD) {
        PL_ERR("%s", !command ? "cmd" : "cmd->id != CmdId::INVALID_CMD");
        return ASP_STATUS_INVALID;
    }
    for (auto &node : mNodes) {
        const int32_t status = node->HandleCmd(command);
        if (status == 0 || status == ASP_STATUS_NOT_HANDLED) continue;
        PL_ERR("%s() Error (%d) occurred: %s", "DispatchCmdToAllNodes", status, "Failed to node->HandleCmd");
        return status;
    }
    return ASP_STATUS_OK;
}

// Checks the host's payload and translates it into a Command for the nodes. Unknown codes are
// logged and answered with ASP_STATUS_OK, and the reply arguments are not used.
int32_t Pipeline::ExecuteCommand(int32_t code, uint32_t size, const void *data, uint32_t *, void *) {
    constexpr const char *fn = "ExecuteCommand";
    Command command;
    switch (code) {
        case ASP_CMD_NOTIFY_PLAYBACK_STATUS:
            if (size != 4) {
                PL_ERR("%s %p cmd=%d, invalid cmd_size", fn, static_cast<void *>(this), code);
                return ASP_STATUS_INVALID;
            }
            if (!data) {
                PL_ERR("%s %p cmd=%d, invalid cmd_data", fn, static_cast<void *>(this), code);
                return ASP_STATUS_INVALID;
            }
            command.id = NOTIFY_PLAYBACK_STATUS;
            // Copied bytewise because the host's pointer need not be aligned for an int32_t.
            std::memcpy(&command.value, data, 4);
            break;
        case ASP_CMD_NOTIFY_ACTUAL_PLAYBACK_ACTIVE_DEVICE:
            if (size != 4 || !data) return ASP_STATUS_INVALID;
            command.id = NOTIFY_ACTIVE_PLAYBACK_DEVICE;
            std::memcpy(&command.value, data, 4);
            break;
        case ASP_CMD_SET_MIC_CALIBRATION:
            // The payload must hold exactly one 4-byte gain per microphone, so 3 microphones need
            // 12 bytes. A count of zero or less is refused before the cast could turn it into a
            // large size.
            if (!data || mMicCount <= 0 || size != 4u * static_cast<uint32_t>(mMicCount)) return ASP_STATUS_INVALID;
            command.id = SET_MIC_CALIBRATION;
            // Points straight into the host's data. This works because the dispatch finishes
            // before ExecuteCommand returns, so a node must copy what it wants to keep.
            command.calibration = static_cast<const int32_t *>(data);
            break;
        default: PL_DEBUG("%s() Unhandled cmd_code %d", fn, code); return ASP_STATUS_OK;
    }
    return DispatchCmdToAllNodes(&command);
}

// The mask travels in a signed field, so a node has to cast it back to unsigned before testing its
// top bit.
int32_t Pipeline::SetDevice(uint32_t mask) {
    Command command{SET_DEVICE, static_cast<int32_t>(mask), nullptr};
    return DispatchCmdToAllNodes(&command);
}

int32_t Pipeline::SetExtRefSyncStatus(asp_ref_sync_status_t status) {
    Command command{SET_EXT_REF_SYNC_STATUS, status, nullptr};
    return DispatchCmdToAllNodes(&command);
}

// Asks the nodes in order and stops at the first that does not decline, returning what it left in
// command.value. If all decline, the result is 0.
int32_t Pipeline::GetDevices() {
    Command command{GET_DEVICES, 0, nullptr};
    for (auto &node : mNodes)
        if (node->HandleCmd(&command) != ASP_STATUS_NOT_HANDLED) return command.value;
    return 0;
}

// Captures the microphone, reference, output and echo-canceller streams as the tray holds them at
// this point, so its place in the chain decides what is recorded. The result is 0 in any case and
// the samples are only read.
int32_t DataDumper::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    const bool extracted = mPipelineId == ASP_PIPELINE_VOICE || mPipelineId == ASP_PIPELINE_ROOM_ADAPTATION ||
                           mPipelineId == ASP_PIPELINE_TQX_SSL;
    // Three pipeline types record the extracted microphones. The others prefer calibrated audio
    // and fall back to the raw input when no calibrated buffer has been published.
    const TrayBuffer &mic = extracted ? tray->extracted_buf : (tray->calibrated_buf.buf ? tray->calibrated_buf : tray->in_buf);
    auto stream = [](const TrayBuffer &b) {
        return CaptureData{static_cast<asp_audio_format_t>(b.header.format), b.buf,
                           b.header.sample_depth * b.sample_count * b.header.channel_count};
    };
    // The position in this array identifies the stream to captureWrite, so the order must not
    // change.
    const CaptureData streams[FD_STREAM_COUNT] = {stream(mic), stream(tray->ref_buf), stream(tray->out_buf),
                                                  stream(tray->out_aec_buf)};
    FileDescriptorStorage::instance().captureWrite(mPipelineId, streams);
    return 0;
}

// Replaces the whole descriptor, header and counts included, without copying samples, so later
// nodes read the output from the input's memory. Process resets only the pointer and sample count
// each period, which means the input's header stays in out_buf.
int32_t ForwardInBufToOutBuf::Process(Tray *tray, int32_t, const timespec &, asp_info_t *) {
    tray->out_buf = tray->in_buf;
    return 0;
}

}  // namespace asp
