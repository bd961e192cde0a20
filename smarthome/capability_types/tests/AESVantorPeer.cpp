// The voice client's side of the acoustic event list, as a process of its
// own on the test's bus:
//
//   traitkit_aes_peer <service name>
//
// Prints "READY" once its service is open, then reads commands from
// standard input, one per line, each answered with "OK <status>":
//   types <keys...>        publishes "AEDSupportedTypes" (the rest of the
//                          line, registered on first use)
//   ddp <key> <profile...> publishes "AEDTypeDDP_<key>"
//   ddpfail <key>          "AEDTypeDDP_<key>" fails with an internal error
//   send <event> <text...> sends <event> with the text as its one parameter
//   quit                   closes the handle and exits 0
#include "mipc.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::map<std::string, std::string> g_values;  // property name -> value; guarded by g_mutex
// The value of a property whose read fails.
constexpr char FAILING[] = "\x01" "fail";

int getText(MipcHandleStruct*, const char* name, char* buffer, unsigned int* size, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_values.find(name);
    if (found == g_values.end()) {
        return mipcErrNoSuchProperty;
    }
    if (found->second == FAILING) {
        return mipcPropErrInternal;
    }
    const std::string& value = found->second;
    if (value.size() + 1 > *size) {
        *size = static_cast<unsigned int>(value.size() + 1);
        return mipcErrBufferTooSmall;
    }
    memcpy(buffer, value.c_str(), value.size() + 1);
    return mipcErrNone;
}

// Sets a property's value, registering it the first time.
int publish(MipcHandleStruct* handle, const std::string& name, const std::string& value) {
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        known = g_values.count(name) != 0;
        g_values[name] = value;
    }
    return known ? mipcErrNone : MipcRegisterStringProperty(handle, name.c_str(), getText, nullptr, nullptr);
}

// The first word of `line` after `from`, and what follows it.
std::string word(const std::string& line, size_t& from) {
    const size_t start = line.find_first_not_of(' ', from);
    if (start == std::string::npos) {
        from = line.size();
        return "";
    }
    const size_t end = line.find(' ', start);
    from = end == std::string::npos ? line.size() : end + 1;
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    int status = -1;
    MipcHandleStruct* handle = MipcOpenEx(argv[1], &status);
    if (handle == nullptr) {
        printf("OPENFAIL %d\n", status);
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        size_t at = 0;
        const std::string command = word(line, at);
        if (command == "quit") {
            break;
        }
        int result = mipcErrInvalidArg;
        if (command == "types") {
            result = publish(handle, "AEDSupportedTypes", line.substr(at));
        } else if (command == "ddp") {
            const std::string key = word(line, at);
            result = publish(handle, "AEDTypeDDP_" + key, line.substr(at));
        } else if (command == "ddpfail") {
            result = publish(handle, "AEDTypeDDP_" + word(line, at), FAILING);
        } else if (command == "send") {
            const std::string event = word(line, at);
            MipcEventHandleStruct* message = MipcNewEvent(handle, event.c_str());
            MipcAddStringParam(message, line.substr(at).c_str());
            result = MipcSendEvent(handle, message);
            MipcEventFree(message);
        }
        printf("OK %d\n", result);
        fflush(stdout);
    }
    MipcClose(handle);
    return 0;
}
