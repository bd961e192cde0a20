// The socket-IPC service "com.corvane.dac": reads task requests, runs them
// through the task manager and answers each client with a callback.
#ifndef ACTCOORDD_DAC_ACTIVITY_LISTENER_H
#define ACTCOORDD_DAC_ACTIVITY_LISTENER_H

#include <ujo_vipc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "DacTaskManager.h"

namespace corvane {
namespace dac {

// Handed to the socket-IPC library as the handler context.
struct DacListenerContext {
    DacTaskManager* manager = nullptr;
    int32_t server = UJO_VIPC_INVALID_HANDLE;
};

// Where a reply goes: the requesting client and its context words.
struct DacTaskContext {
    DacTaskContext(uint16_t clientId, void* callback, void* userData, DacListenerContext* listener);
    uint16_t clientId;
    void* callback;
    void* userData;
    DacListenerContext* listener;
};

// The 133-byte request and the 12-byte reply, by explicit encoding.
constexpr size_t kDacIdSize = 64;
constexpr size_t kDacRequestSize = 133;
constexpr size_t kDacReplySize = 12;

struct DacTaskRequest {
    std::string componentId;
    std::string taskId;
    int32_t token = 0;
    bool notify = false;
};

// Decodes a request; false when it is shorter than the layout or an id has
// no terminating NUL inside its field.
bool decodeDacRequest(const uint8_t* data, size_t length, DacTaskRequest& out);
void encodeDacReply(int32_t token, bool allowed, int32_t status, uint8_t out[kDacReplySize]);

// Sends the reply; the socket-IPC status, or -11 when it cannot be addressed.
int sendDacReply(const DacTaskContext& context, int32_t token, bool allowed, int32_t status);

// The socket-IPC handler (exposed for the listener and its tests).
int dacRequestHandler(ujoVipc_parameter_t* param);

class DacActivityListener {
public:
    static std::unique_ptr<DacActivityListener> create(const std::string& serviceName, DacTaskManager* manager);
    ~DacActivityListener();
    bool start();
    void stop();

private:
    DacActivityListener(uint16_t uuid, DacTaskManager* manager);
    uint16_t uuid_;
    DacListenerContext context_;
    bool started_ = false;
};

}  // namespace dac
}  // namespace corvane

#endif
