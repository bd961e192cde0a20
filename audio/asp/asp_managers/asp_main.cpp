// The exported functions: thin forwarders to the one manager of the process.
#include "voxdsp/asp/asp.h"

#include "voxdsp/asp/audio_metrics.h"

#include <android/log.h>

#include <mutex>

namespace {

std::mutex managerMutex;
asp::AspManagerBase *manager = nullptr;

// The manager, created on first use.
asp::AspManagerBase *theManager() {
    std::lock_guard<std::mutex> lock(managerMutex);
    if (!manager) manager = asp::createProductManager();
    return manager;
}

asp::ProcessArgs processArgs(const void *in, int32_t *inCount, void *out, int32_t *outCount, int32_t delay,
                             timespec timestamp, asp_info_t *info) {
    asp::ProcessArgs args;
    args.in_buf = in;
    args.in_sample_count = inCount;
    args.out_buf = out;
    args.out_sample_count = outCount;
    args.delay = delay;
    args.timestamp = timestamp;
    args.info = info;
    return args;
}

}  // namespace

namespace asp {

int32_t aspReportEvent(int32_t code, int32_t size, const void *data) {
    return theManager()->reportEvent(code, size, data);
}

int32_t aspExecuteCommand(int32_t code, uint32_t size, const void *data, uint32_t *replySize, void *reply) {
    return theManager()->executeCommand(nullptr, code, size, data, replySize, reply);
}

int32_t aspUnsetEventCallbackIfCreated(asp_event_callback_t callback) {
    std::lock_guard<std::mutex> lock(managerMutex);
    return manager ? manager->unsetEventCallback(callback) : 0;
}

}  // namespace asp

extern "C" {

int32_t asp_init(void) { return asp_parameterized_init(nullptr); }

int32_t asp_parameterized_init(const asp_init_info_t *info) { return theManager()->init(info); }

void asp_deinit(void) {
    std::lock_guard<std::mutex> lock(managerMutex);
    delete manager;
    manager = nullptr;
}

asp_pipeline_handle *asp_create_pipeline(asp_pipeline_type_t type, asp_audio_format_t in_format, int32_t in_channels,
                                         int32_t in_rate, asp_audio_format_t out_format, int32_t out_channels,
                                         int32_t out_rate) {
    return theManager()->createPipeline(type, in_format, in_channels, in_rate, out_format, out_channels, out_rate);
}

int32_t asp_destroy_pipeline(asp_pipeline_handle *pipeline) { return theManager()->destroyPipeline(pipeline); }

int32_t asp_set_device(asp_pipeline_handle *pipeline, uint32_t device) {
    return theManager()->setDevice(pipeline, device);
}

int32_t asp_command(asp_pipeline_handle *pipeline, int32_t cmd_code, uint32_t cmd_size, const void *cmd_data,
                    uint32_t *reply_size, void *reply_data) {
    if (cmd_code != 75)
        __android_log_print(ANDROID_LOG_INFO, "ASP/AspMain", "asp_command: %p; code=%d", static_cast<void *>(pipeline),
                            cmd_code);
    asp::AudioMetrics::instance().onCommand(cmd_code, cmd_size, cmd_data);
    return theManager()->executeCommand(pipeline, cmd_code, cmd_size, cmd_data, reply_size, reply_data);
}

int32_t asp_process(asp_pipeline_handle *pipeline, const void *in_buf, int32_t *in_sample_count, void *out_buf,
                    int32_t *out_sample_count, int32_t delay, struct timespec timestamp) {
    return theManager()->processExt(
        pipeline, processArgs(in_buf, in_sample_count, out_buf, out_sample_count, delay, timestamp, nullptr));
}

int32_t asp_process_ext(asp_pipeline_handle *pipeline, const void *in_buf, int32_t *in_sample_count, void *out_buf,
                        int32_t *out_sample_count, int32_t delay, struct timespec timestamp, asp_info_t *info) {
    return theManager()->processExt(
        pipeline, processArgs(in_buf, in_sample_count, out_buf, out_sample_count, delay, timestamp, info));
}

int32_t asp_process_3p(asp_pipeline_handle *pipeline, const asp_process_3p_t *ports, int32_t delay,
                       struct timespec timestamp) {
    if (!ports) return ASP_STATUS_INVALID;
    asp::ProcessArgs args = processArgs(ports->in_buf, ports->in_sample_count, ports->out_buf,
                                        ports->out_sample_count, delay, timestamp, nullptr);
    args.ref_buf = ports->ref_buf;
    args.ref_sample_count = ports->ref_sample_count;
    return theManager()->processExt(pipeline, args);
}

int32_t asp_set_ext_ref_sync_status(asp_pipeline_handle *pipeline, asp_ref_sync_status_t status) {
    return theManager()->setExtRefSyncStatus(pipeline, status);
}

int32_t asp_set_event_callback(asp_event_callback_t callback, void *user) {
    return theManager()->setEventCallback(callback, user);
}

int32_t asp_set_strevo_callback(asp_event_callback_t callback, void *user) {
    return theManager()->setStrevoCallback(callback, user);
}

int32_t asp_unset_event_callback(asp_event_callback_t callback) { return theManager()->unsetEventCallback(callback); }

int32_t asp_unset_strevo_callback(asp_event_callback_t callback) { return theManager()->unsetStrevoCallback(callback); }

}  // extern "C"
