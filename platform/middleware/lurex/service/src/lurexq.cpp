// lurexq: asks lurexd over its service 14 and prints what comes back.
//   lurexq analyze <resource mask>   one line per inference ("<analyzer> <code> <severity>"),
//                                    then "end <analyzer>"
//   lurexq action <type>             "status <action> <status> <message>"
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "lurex_inference.h"
#include "lurex_ipc.h"
#include "ujo_vipc.h"

namespace {

// Limits the whole wait, not the gap between two answers.
constexpr int kWaitSeconds = 30;

std::mutex gMutex;
std::condition_variable gDone;
// Guarded by gMutex; set by the message functions and read by the wait in main.
bool gFinished = false;

uint32_t u32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Reads a length-prefixed text; false when the message is too short.
bool readText(const uint8_t *data, uint32_t length, uint32_t *at, std::string *out) {
    if (*at + 4 > length) return false;
    const uint32_t n = u32(data + *at);
    *at += 4;
    // Compares with what is left rather than adding n to the position, since a huge n could wrap
    // the sum around.
    if (n > length - *at) return false;
    *out = n ? std::string(reinterpret_cast<const char *>(data + *at), strnlen(reinterpret_cast<const char *>(data + *at), n)) : "";
    *at += n;
    return true;
}

// Prints one line for an inference, or the end line that releases the waiting main. A message that
// is cut short is dropped without output.
void inference(const uint8_t *data, uint32_t length) {
    uint32_t at = 0;
    std::string name;
    if (!readText(data, length, &at, &name) || at >= length) return;
    if (data[at] != 'V') {
        std::printf("end %s\n", name.c_str());
        std::lock_guard<std::mutex> lock(gMutex);
        gFinished = true;
        gDone.notify_all();
        return;
    }
    ++at;
    // Five 32-bit fields must be present: code at 0, resource at 4, error at 8, severity at 12 and
    // metadata length at 16. What follows them is not read.
    if (at + 20 > length) return;
    char code[40], severity[16];
    lurexInferenceName(u32(data + at), code, sizeof(code));
    lurexSeverityName(u32(data + at + 12), severity, sizeof(severity));
    std::printf("%s %s %s%s\n", name.c_str(), code, severity, u32(data + at + 8) ? " error" : "");
}

// The action is at byte 0, the status at 4 and the message text from 8, as
// lurexIpc_sendActionStatus writes them. One such message ends the wait.
void status(const uint8_t *data, uint32_t length) {
    uint32_t at = 8;
    std::string message;
    if (length < 8 || !readText(data, length, &at, &message)) return;
    std::printf("status %u %d %s\n", u32(data), int32_t(u32(data + 4)), message.c_str());
    std::lock_guard<std::mutex> lock(gMutex);
    gFinished = true;
    gDone.notify_all();
}

int handler(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_CALLBACK || !p->data_length) return 0;
    const auto *data = static_cast<const uint8_t *>(p->data);
    // A callback sent by id arrives with that id as its function id.
    if (p->function_id == LUREX_IPC_CALLBACK_INFERENCE) inference(data, *p->data_length);
    if (p->function_id == LUREX_IPC_CALLBACK_ACTION) status(data, *p->data_length);
    // Output to a pipe or file is usually buffered in full; flushing makes the lines appear as
    // they arrive.
    std::fflush(stdout);
    return 0;
}

int usage() {
    // Wrong usage exits with 2, a failed connection, request or wait with 1.
    std::fprintf(stderr, "usage: lurexq analyze <resource mask> | action <type>\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return usage();
    const std::string what = argv[1];
    if (what != "analyze" && what != "action") return usage();
    char *end = nullptr;
    // Base 0 accepts decimal, octal and hex, so "0x10" and "16" mean the same. Leftover characters
    // are refused below.
    const unsigned long value = std::strtoul(argv[2], &end, 0);
    if (!end || *end) return usage();
    ujoVipc_clientConfig_t config;
    std::memset(&config, 0, sizeof(config));
    config.service_uuid = LUREX_IPC_SERVICE_ID;
    config.handler = handler;
    int32_t handle = UJO_VIPC_INVALID_HANDLE;
    if (ujoVipc_connect(&handle, &config) != 0) return std::fprintf(stderr, "lurexq: lurexd not reachable\n"), 1;
    // The low 32 bits go out, low byte first. Four bytes carry no cookie, so the service stores 0.
    uint8_t payload[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    ujoVipc_rpcAsyncParams_t p;
    std::memset(&p, 0, sizeof(p));
    p.function_id = what == "analyze" ? LUREX_IPC_FUNC_ANALYZE : LUREX_IPC_FUNC_ACTION;
    p.data = payload;
    p.data_length = sizeof(payload);
    p.callback_type = UJO_VIPC_CALLBACK_NONE;
    if (ujoVipc_rpcAsync(handle, &p) != 0) return std::fprintf(stderr, "lurexq: request failed\n"), 1;
    std::unique_lock<std::mutex> lock(gMutex);
    // The predicate is checked before sleeping, so an answer that came before this point is not
    // missed.
    const bool done = gDone.wait_for(lock, std::chrono::seconds(kWaitSeconds), [] { return gFinished; });
    // Release the mutex before disconnecting, because a handler still running may need it.
    lock.unlock();
    ujoVipc_disconnect(&handle);
    if (!done) return std::fprintf(stderr, "lurexq: no answer\n"), 1;
    return 0;
}
