// Feeds arbitrary transport deliveries to a stack whose accessory has passed
// its version packet: the first byte picks how many deliveries the rest is
// cut into; whatever the stack sends back is reported sent at once.
#include "gateway.h"

#include "yqagw_os.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr uint8_t kAddress[6] = {0x02, 0, 0, 0, 0, 0x01};

struct Queued {
    uint32_t event;
    ujoYqaDispatcherMsg_t *message;
    ujoYqaDispatcherHandler_t handler;
};
// Posted messages wait here until pump runs them, so no handler runs inside the call that posted
// it.
std::deque<Queued> g_queue;

int post(uint32_t event, ujoYqaDispatcherMsg_t *message, uint32_t, uint32_t, ujoYqaDispatcherHandler_t handler) {
    g_queue.push_back({event, message, handler});
    return 0;
}
ujoYqaDispatcherMsg_t *allocate() { return new ujoYqaDispatcherMsg_t; }
void release(ujoYqaDispatcherMsg_t *message) { delete message; }

// Builds a message as the transport would and posts it through the stack's dispatcher. With data,
// `value` is replaced by the length, and the message carries its own osMemAlloc copy marked as
// owned.
void deliver(uint32_t event, uint16_t value, const uint8_t *data = nullptr, size_t length = 0) {
    const ujoYqaDispatcherInterfaces_t *dispatcher = ujoYqaStk_getDispatcherInterfaces();
    ujoYqaDispatcherMsg_t *m = dispatcher->getMsg();
    m->transport = YQA_TRANSPORT_BLE;
    std::memcpy(m->address, kAddress, sizeof kAddress);
    m->value = value;
    if (length > 0) {
        m->data = osMemAlloc(length);
        std::memcpy(m->data, data, length);
        m->value = static_cast<uint16_t>(length);
        m->dataOwned = 1;
    }
    dispatcher->post(event, m);
}

// A send is reported done through the queue, so the stack sees the report on a later turn of pump
// and not inside its own send call. Other commands succeed without effect.
int command(uint32_t number, void *, const void *) {
    if (number == YQA_TRANSPORT_CMD_SEND) deliver(YQA_DISPATCH_DATA_SENT, 0);
    return 0;
}

void pump() {
    // The entry leaves the queue before its handler runs, since the handler may post more. The
    // round limit ends a run in which messages keep producing new ones. Each message is deleted
    // right after its handler.
    for (int round = 0; round < 100000 && !g_queue.empty(); ++round) {
        Queued q = g_queue.front();
        g_queue.pop_front();
        q.handler(q.event, q.message);
        delete q.message;
    }
}

void onEvent(const ujoYqaEvent_t *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The device table is saved as devices come and go: keep it in a
    // folder of its own.
    static std::string root = "/tmp/yqagw_stack_fuzz.XXXXXX";
    // mkdtemp writes the final name into the string itself. PORT_ROOT is set here so that it is in
    // place before the first input creates the gateway.
    if (mkdtemp(&root[0]) != nullptr) setenv("PORT_ROOT", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // One gateway serves all inputs of the process, which is why each run ends by disconnecting
    // and deregistering its client.
    static yqagw::Gateway gateway;
    static const ujoYqaDispatcherOps_t ops = {post, allocate, release};
    const ujoYqaStackInterfaces_t *stack = ujoYqaStk_getStackInterfaces();
    // Comes before the first deliver, which takes its message from the dispatcher and posts
    // through it.
    ujoYqaStk_getDispatcherInterfaces()->setOperations(&ops);
    stack->stackInit(onEvent, 0);
    ujoYqaStk_getTransportInterfaces()->transportInit(YQA_TRANSPORT_BLE, command, nullptr);
    uint8_t client = 0;
    stack->stackRegisterClient(&client);
    deliver(YQA_DISPATCH_ADAPTER_STATE, 1);
    pump();
    stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, kAddress, 0, nullptr);
    stack->stackConnectDevice(client, 1);
    // Laid out as checkVersionPacket reads it: the bytes FE 03, major 3, minor 0, MTU 64 and
    // transaction limit 0x0FA0, that is 4000. The other 12 bytes are zero and fill the packet up
    // to 20.
    const uint8_t version[20] = {0xFE, 0x03, 3, 0, 0, 64, 0x0F, 0xA0};
    deliver(YQA_DISPATCH_CONNECTION_STATE, 1);
    deliver(YQA_DISPATCH_DATA_RECEIVED, 0, version, sizeof version);
    pump();

    const size_t pieces = (data[0] & 0x07) + 1;
    ++data;
    --size;
    const size_t step = size / pieces + 1;
    for (size_t at = 0; at < size; at += step) {
        // Pumped after each piece, so the stack handles one delivery and its replies before the
        // next arrives.
        deliver(YQA_DISPATCH_DATA_RECEIVED, 0, data + at, size - at < step ? size - at : step);
        pump();
    }
    deliver(YQA_DISPATCH_CONNECTION_STATE, 0);
    pump();
    deliver(YQA_DISPATCH_SECURITY_STATE, 0);
    pump();
    stack->stackDeregisterClient(client);
    return 0;
}
