/*
 * Serves task requests over the socket IPC. The library calls dacRequestHandler, dispatch sorts
 * the message by type, and asynchronous calls go to a start or a report handler, which checks the
 * pointers, decodes the fixed layout, calls the task manager and answers through sendDacReply. Two
 * results travel apart: the one stored in param->status is for the library, the status inside the
 * reply is for the client. The listener object holds the context that the handlers and the server
 * handle share, so it has to stay alive from start() until stop().
 */
#include "DacActivityListener.h"

#include <vantorutil/VipcDefs.h>

#include <chrono>
#include <cstring>
#include <string>

#include "DacLog.h"

namespace corvane {
namespace dac {
namespace {

constexpr const char* kCls = "DacActivityListener";
constexpr const char* kSource = "ActivityListener";
// The largest 16-bit value marks a client that cannot be answered; sendDacReply tests for it
// before anything else.
constexpr uint16_t kInvalidClient = 0xFFFF;
constexpr int kInvalid = -11;
constexpr int kUnexpectedSync = -34;
constexpr uint32_t kMaxPayload = 8192;
constexpr uint16_t kServerCount = 10;
// Two 64-byte ids fill bytes 0 to 127 of a request, the token takes 128 to 131 and the notify flag
// is byte 132, which adds up to the 133 bytes of kDacRequestSize.
constexpr size_t kTokenOffset = 128;
constexpr size_t kNotifyOffset = 132;

enum : uint16_t { kTaskStartRequest = 1, kTaskStarted = 2, kTaskCompleted = 3 };
// Types 3 to 5 are handled as one range of events. Type 2 has no branch in dispatch and ends there
// with result 0.
enum : uint32_t { kKindSync = 0, kKindAsync = 1, kKindCallback = 2, kKindEventFirst = 3, kKindEventLast = 5 };

// The name doubles as the support check, since null makes handleAsync refuse the id, and as the
// stem of the metric names.
const char* requestName(uint16_t functionId) {
    switch (functionId) {
        case kTaskStartRequest: return "TaskStartRequest";
        case kTaskStarted: return "TaskStarted";
        case kTaskCompleted: return "TaskCompleted";
        default: return nullptr;
    }
}

// The search stops at the end of the 64-byte field, so an id has at most 63 characters before its
// NUL. A field that starts with NUL gives an empty string and true; validate refuses it later. The
// caller must provide all 64 bytes.
bool readId(const uint8_t* field, std::string& out) {
    const void* end = std::memchr(field, '\0', kDacIdSize);
    if (!end) return false;
    out.assign(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
    return true;
}

// Writes the low byte first whatever the host's byte order. Shifting the unsigned copy keeps
// negative values well defined: -11 is 0xFFFFFFF5 and becomes F5 FF FF FF.
void putInt(uint8_t* out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t getInt(const uint8_t* in) {
    uint32_t bits = 0;
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(in[i]) << (8 * i);
    return static_cast<int32_t>(bits);
}

// The validation shared by the three requests; 0 when the ids are usable.
int32_t validate(const DacTaskRequest& request) {
    // Both ids empty is tested first, so that case is reported as a missing payload and not as a
    // bad component.
    const bool noComponent = request.componentId.empty();
    const bool noTask = request.taskId.empty();
    if (noComponent && noTask) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Empty TaskId and CompId");
        countMetric(kSource, "InvalidParamsCount");
        return kDacPayloadMissing;
    }
    if (noComponent) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid CompId %s", request.componentId.c_str());
        countMetric(kSource, "InvalidCompIdCount");
        return kDacNoComponent;
    }
    if (noTask) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid TaskId %s", request.taskId.c_str());
        countMetric(kSource, "InvalidTaskIdCount");
        return kDacInvalidTask;
    }
    return kDacDone;
}

// What every request needs before it is handled; false (result -11, no
// reply) when the payload, the listener context or the task manager is
// missing.
bool haveEssentials(const ujoVipc_parameter_t* p) {
    // data_length is a pointer, and only its presence is tested here. A length of zero passes and
    // is answered by readRequest with a status.
    if (!p->data || !p->data_length) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "asyncParams is null");
        return false;
    }
    auto* listener = static_cast<DacListenerContext*>(p->user_context);
    if (!listener) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Callback context is null");
        return false;
    }
    if (!listener->manager) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "DacTaskManager is null");
        return false;
    }
    return true;
}

// Decodes the payload; a payload that is empty, short or has an id without
// its NUL is answered like a missing one (status 1).
int32_t readRequest(const ujoVipc_parameter_t* p, DacTaskRequest& request) {
    // Reads through data_length without a test, so haveEssentials has to succeed before this is
    // called.
    const uint32_t length = *p->data_length;
    if (length == 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "asyncParams is null");
        countMetric(kSource, "InvalidParamsCount");
        return kDacPayloadMissing;
    }
    if (!decodeDacRequest(static_cast<const uint8_t*>(p->data), length, request)) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Malformed request of %u bytes", length);
        countMetric(kSource, "InvalidParamsCount");
        return kDacPayloadMissing;
    }
    return validate(request);
}

int handleStartRequest(ujoVipc_parameter_t* p) {
    DAC_LOG(UJO_LOG_DEBUG, kCls, "DAC Task start request");
    auto* listener = static_cast<DacListenerContext*>(p->user_context);
    // The context is shared because startRequest takes it as a shared_ptr and hands one to the
    // reply callback. Building it only copies the fields, so a null listener does no harm before
    // haveEssentials runs below.
    auto context = std::make_shared<DacTaskContext>(p->client_id, p->callback, p->user_data, listener);
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Created task context");
    if (!haveEssentials(p)) return kInvalid;
    DacTaskRequest request;
    const int32_t invalid = readRequest(p, request);
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Request to start task %s", request.taskId.c_str());
    // From here on the client can be answered, so a bad request gets a reply carrying its status,
    // with token 0 and not allowed.
    if (invalid != kDacDone) return sendDacReply(*context, 0, false, invalid);

    DacTaskManager& manager = *listener->manager;
    // The callback passed along lets the manager answer a waiting client with its token. It gives
    // 1 when the reply was sent and 0 when the target is null or sending failed.
    const int32_t status =
        manager.startRequest(request.componentId, request.taskId, request.notify, context,
                             [](const std::shared_ptr<DacTaskContext>& target, int32_t token) {
                                 return target && sendDacReply(*target, token, true, kDacDone) == 0 ? 1 : 0;
                             });
    auto task = manager.findTask(request.componentId, request.taskId);
    if (task) {
        // Token and status come from one copy of the state, so the two reply fields belong
        // together. The start is allowed only while the task is in kTaskStartRequested; any other
        // state sends false along with the manager's status.
        const DacTask::State state = task->snapshot();
        return sendDacReply(*context, state.token, state.status == kTaskStartRequested, status);
    }
    // Without a task, success cannot stand for a client that asked to be notified, so it is turned
    // into the invalid-task status. Without notify, the manager's status goes out unchanged.
    if (status == kDacDone && request.notify) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Unable to find task with compId %s, taskId %s", request.componentId.c_str(),
                request.taskId.c_str());
        countMetric(kSource, "InvalidTaskCount");
        return sendDacReply(*context, 0, false, kDacInvalidTask);
    }
    return sendDacReply(*context, 0, false, status);
}

// Serves both reports, started and completed. Only the started report hands the token to the
// manager; completion is matched by the two ids alone.
int handleReport(ujoVipc_parameter_t* p, bool isStarted) {
    if (!haveEssentials(p)) return kInvalid;
    auto* listener = static_cast<DacListenerContext*>(p->user_context);
    const DacTaskContext context(p->client_id, p->callback, p->user_data, listener);
    DacTaskRequest request;
    int32_t status = readRequest(p, request);
    if (status == kDacDone && isStarted) {
        DAC_LOG(UJO_LOG_DEBUG, kCls, "DAC Task %s started", request.taskId.c_str());
        status = listener->manager->started(request.componentId, request.taskId, request.token);
        if (status == kDacDone) {
            DAC_LOG(UJO_LOG_DEBUG, kCls, "Task %s created, token=%d", request.taskId.c_str(), request.token);
        }
    } else if (status == kDacDone) {
        status = listener->manager->completed(request.componentId, request.taskId);
    }
    // The reply repeats the client's token and sets allowed even on failure, so the outcome is in
    // the status. If decoding failed, the token is still its default 0.
    return sendDacReply(context, request.token, true, status);
}

int handleAsync(ujoVipc_parameter_t* p) {
    // This runs before haveEssentials, so the length pointer may still be null; it is then logged
    // as 0.
    const uint32_t length = p->data_length ? *p->data_length : 0;
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Async func call from client %d to %d, for function ID: %d, length = %d",
            p->client_id, p->remote_uuid, p->function_id, static_cast<int>(length));
    const auto begin = std::chrono::steady_clock::now();
    const char* name = requestName(p->function_id);
    // An unknown id ends here with -11: the client gets no reply, and no time or count is
    // recorded.
    if (!name) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Unsupported function ID: %d", p->function_id);
        return kInvalid;
    }
    const int result = p->function_id == kTaskStartRequest ? handleStartRequest(p)
                                                           : handleReport(p, p->function_id == kTaskStarted);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    // Function 2, for example, is recorded as "TaskStartedTime" and "TaskStartedCount". Requests
    // that failed are timed and counted as well, since the result is not looked at.
    addTimerMetric(kSource, (std::string(name) + "Time").c_str(), ms);
    countMetric(kSource, (std::string(name) + "Count").c_str());
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Async request, %s: %lld ms", name, ms);
    return result;
}

int dispatch(ujoVipc_parameter_t* p) {
    // Events are picked out before the function kinds, because they carry an event id and no
    // request. Those other than client up and down are logged and also end with 0.
    if (p->type >= kKindEventFirst && p->type <= kKindEventLast) {
        DAC_LOG(UJO_LOG_DEBUG, kCls, "Received event %d", p->event_id);
        if (p->event_id == CLIENT_UP) {
            DAC_LOG(UJO_LOG_DEBUG, kCls, "Client %d is up", p->client_id);
            countMetric(kSource, "ClientConnectedCount");
        } else if (p->event_id == CLIENT_DOWN) {
            DAC_LOG(UJO_LOG_DEBUG, kCls, "Client %d is down", p->client_id);
            countMetric(kSource, "ClientDisconnectedCount");
        }
        return 0;
    }
    // The protocol answers through callbacks, so a synchronous call is refused with -34 and never
    // reaches the task manager.
    if (p->type == kKindSync) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Unexpected sync func call from client %d, for function ID: %d, length = %d",
                p->client_id, p->function_id, p->data_length ? static_cast<int>(*p->data_length) : 0);
        countMetric(kSource, "InvalidFunctionCount");
        return kUnexpectedSync;
    }
    if (p->type == kKindAsync) return handleAsync(p);
    return 0;
}

}  // namespace

DacTaskContext::DacTaskContext(uint16_t client, void* cb, void* user, DacListenerContext* owner)
    : clientId(client), callback(cb), userData(user), listener(owner) {
    DAC_LOG(UJO_LOG_DEBUG, "DacTaskContext", "creating DacTaskContext");
}

// Needs at least 133 bytes and ignores those beyond. On false, out may be partly filled: when only
// the task id lacks its NUL, componentId is already set while token and notify keep their old
// values.
bool decodeDacRequest(const uint8_t* data, size_t length, DacTaskRequest& out) {
    if (!data || length < kDacRequestSize) return false;
    if (!readId(data, out.componentId) || !readId(data + kDacIdSize, out.taskId)) return false;
    out.token = getInt(data + kTokenOffset);
    // A nonzero byte of whatever value counts as true.
    out.notify = data[kNotifyOffset] != 0;
    return true;
}

void encodeDacReply(int32_t token, bool allowed, int32_t status, uint8_t out[kDacReplySize]) {
    // Clears the whole reply first, because bytes 5 to 7 between the flag and the status are not
    // written below and the caller's buffer starts uninitialised.
    std::memset(out, 0, kDacReplySize);
    putInt(out, token);
    out[4] = allowed ? 1 : 0;
    putInt(out + 8, status);
}

int sendDacReply(const DacTaskContext& context, int32_t token, bool allowed, int32_t status) {
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Sending callback to token=%d, allowed=%d, status=%d", token, allowed ? 1 : 0,
            status);
    const char* problem = nullptr;
    // The first problem found wins, and each of them leads to the same metric and to -11. The
    // listener test also guards the read of its server handle further down.
    if (context.clientId == kInvalidClient) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid client ID: %d", context.clientId);
        problem = "client";
    } else if (!context.callback) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "No callback registered");
        problem = "callback";
    } else if (!context.listener) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "callback context is NULL");
        problem = "context";
    }
    if (problem) {
        countMetric(kSource, "InvalidParamsCount");
        return kInvalid;
    }
    uint8_t reply[kDacReplySize];
    encodeDacReply(token, allowed, status, reply);
    ujoVipc_callbackParams_t params{};
    params.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
    params.callback = context.callback;
    params.data = reply;
    params.data_length = kDacReplySize;
    params.user_data = context.userData;
    return ujoVipc_callback(context.listener->server, context.clientId, &params);
}

int dacRequestHandler(ujoVipc_parameter_t* param) {
    if (!param) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid parameters");
        countMetric(kSource, "InvalidParamsCount");
        return kInvalid;
    }
    const int result = dispatch(param);
    // The outcome goes to the library through this field when it is given; the return value stays
    // 0 even for a refused request.
    if (param->status) *param->status = result;
    return 0;
}

std::unique_ptr<DacActivityListener> DacActivityListener::create(const std::string& serviceName,
                                                                 DacTaskManager* manager) {
    const int uuid = vipcDefs::serviceNameToUuid(serviceName);
    // The sign is tested before the cast to 16 bits, where -1 would turn into 65535 and pass for a
    // service id.
    if (uuid < 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Invalid module name for the App (%s)", serviceName.c_str());
        return nullptr;
    }
    if (!manager) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Required DacTaskManager is null");
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<DacActivityListener>(new DacActivityListener(static_cast<uint16_t>(uuid), manager));
}

DacActivityListener::DacActivityListener(uint16_t uuid, DacTaskManager* manager) : uuid_(uuid) {
    // The manager is borrowed, not owned: it has to outlive the listener, whose handlers use it
    // through this context.
    context_.manager = manager;
    DAC_LOG(UJO_LOG_DEBUG, kCls, "creating DacActivityListener");
}

// Stops a server that is still running, so that the library is not left with a pointer into a
// destroyed context_.
DacActivityListener::~DacActivityListener() { stop(); }

bool DacActivityListener::start() {
    DAC_LOG(UJO_LOG_DEBUG, kCls, "Starting DacActivityListener");
    ujoVipc_serverConfig_t config{};
    config.service_uuid = uuid_;
    config.service_handler = dacRequestHandler;
    config.max_payload_size = kMaxPayload;
    config.reserved2 = kServerCount;
    config.ipc_media = 0;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    // The same object takes the server handle from the start call and serves as the handler
    // context, which is how sendDacReply finds the handle for a reply.
    config.user_context = &context_;
    if (ujoVipc_start(&context_.server, &config) != 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Error starting VIPC server");
        countMetric(kSource, "VipcStartFailedCount");
        return false;
    }
    // Set only after a successful start, so stop() does nothing for a server that never ran.
    started_ = true;
    DAC_LOG(UJO_LOG_DEBUG, kCls, "DacActivityListener Started");
    return true;
}

void DacActivityListener::stop() {
    if (!started_) return;
    // Cleared before the call, so a second stop(), such as the one from the destructor, returns at
    // once even if this one fails.
    started_ = false;
    if (ujoVipc_stop(&context_.server) != 0) {
        DAC_LOG(UJO_LOG_ERROR, kCls, "Error stopping VIPC server");
        countMetric(kSource, "VipcStopFailedCount");
        return;
    }
    DAC_LOG(UJO_LOG_INFO, kCls, "DacActivityListener Stopped");
}

}  // namespace dac
}  // namespace corvane
