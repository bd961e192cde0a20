// A host of the communications adapter, as a device application would be:
// it loads the adapter library, hands it its observer, power and log
// functions, and runs commands read from its standard input (one per line,
// fields separated by tabs). Everything the stack calls back is printed as
// one line on standard output:
//   event <interface> <name> <payload>
//   state <callType> <previous> <current> <displayName> <endpointLabel>
//         <inboundCalleeName> <callProvider> <ringtoneUrl> <ringbackUrl>
//         <isCheckIn> <isDropIn>
//   focus acquire|release <channel>      dtmf <tones>
//   power acquire <timeoutMs> <untimed held>   power release <untimed held>
//   log <level> <text>
// and each command's outcome as "result <command> <code>".
//
// Usage: talk_host [--manual-clock] <adapter library>
// With --manual-clock the process's timers count on a clock that stands
// still until the command "clock" moves it to the earliest armed timer's
// deadline, printing "clock <milliseconds moved>" (code 1 when no timer is
// armed): a test says when the stack's retries and time-outs fall due.
#include <dlfcn.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "pwr_timer_clock.h"
#include "pwrsvc.h"

namespace {

// The adapter's exported records, as its interface defines them.
struct StateInfo {
    int32_t callType;
    int32_t previousState;
    int32_t currentState;
    const char *displayName;
    const char *endpointLabel;
    const char *inboundCalleeName;
    const char *callProvider;
    const char *cspImageUrl;
    const char *inboundRingtoneUrl;
    const char *outboundRingbackUrl;
    const char *callId;
    bool isCheckIn;
    bool isDropIn;
};
struct StateContext {
    const char *interfaceName;
    const char *contextName;
    const char *payload;
};
struct CreateParameters {
    uint32_t reservedHead[4];
    void (*onEvent)(const char *, const char *, const char *);
    void (*onMedia)(void *);
    void (*onState)(StateInfo);
    void (*onFocusAcquire)(int);
    void (*onFocusRelease)(int);
    void (*onPowerAcquire)(unsigned int);
    void (*onPowerRelease)();
    void (*onDtmf)(const char *);
    uint32_t reservedMiddle[8];
    int (*onLog)(int, const char *);
    uint32_t reservedTail[7];
};
struct MediaConfig {
    uint32_t words[3];
};

std::mutex g_outputMutex;
pwr_res *g_power = nullptr;
int g_untimedHeld = 0;

void print(const std::string &line) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string text(const char *value) { return value != nullptr ? value : "(null)"; }

void onEvent(const char *interfaceName, const char *eventName, const char *payload) {
    print("event\t" + text(interfaceName) + "\t" + text(eventName) + "\t" + text(payload));
}

void onState(StateInfo s) {
    std::ostringstream out;
    out << "state\t" << s.callType << "\t" << s.previousState << "\t" << s.currentState << "\t"
        << text(s.displayName) << "\t" << text(s.endpointLabel) << "\t" << text(s.inboundCalleeName) << "\t"
        << text(s.callProvider) << "\t" << text(s.inboundRingtoneUrl) << "\t" << text(s.outboundRingbackUrl) << "\t"
        << (s.isCheckIn ? 1 : 0) << "\t" << (s.isDropIn ? 1 : 0);
    print(out.str());
}

void onFocusAcquire(int channel) { print("focus\tacquire\t" + std::to_string(channel)); }
void onFocusRelease(int channel) { print("focus\trelease\t" + std::to_string(channel)); }
void onDtmf(const char *tones) { print("dtmf\t" + text(tones)); }

void onPowerAcquire(unsigned int timeoutMs) {
    int held;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        if (g_power != nullptr && pwr_res_acquire(g_power, timeoutMs) == 0 && timeoutMs == 0) {
            ++g_untimedHeld;
        }
        held = g_untimedHeld;
    }
    print("power\tacquire\t" + std::to_string(timeoutMs) + "\t" + std::to_string(held));
}

void onPowerRelease() {
    int held;
    {
        std::lock_guard<std::mutex> lock(g_outputMutex);
        if (g_power != nullptr && g_untimedHeld > 0 && pwr_res_release(g_power) == 0) {
            --g_untimedHeld;
        }
        held = g_untimedHeld;
    }
    print("power\trelease\t" + std::to_string(held));
}

int onLog(int level, const char *line) {
    std::string body = text(line);
    if (!body.empty() && body.back() == '\n') body.pop_back();
    print("log\t" + std::to_string(level) + "\t" + body);
    return 0;
}

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    return out;
}

class Adapter {
public:
    explicit Adapter(void *library) : library_(library) {}
    template <typename Function>
    Function find(const std::string &name) {
        return reinterpret_cast<Function>(dlsym(library_, ("SipUserAgentInterface_" + name).c_str()));
    }

private:
    void *library_;
};

CreateParameters parameters(bool withLog) {
    CreateParameters p;
    std::memset(&p, 0, sizeof p);
    p.onEvent = onEvent;
    p.onState = onState;
    p.onFocusAcquire = onFocusAcquire;
    p.onFocusRelease = onFocusRelease;
    p.onPowerAcquire = onPowerAcquire;
    p.onPowerRelease = onPowerRelease;
    p.onDtmf = onDtmf;
    p.onLog = withLog ? onLog : nullptr;
    return p;
}

const char *nullable(const std::vector<std::string> &f, size_t index) {
    return index < f.size() && f[index] != "(null)" ? f[index].c_str() : nullptr;
}

bool flag(const std::vector<std::string> &f) { return f.size() > 1 && f[1] == "1"; }

// Never destroyed: the timer thread may look at it until the process ends.
pwr_timer::ManualClock *g_clock = nullptr;

// Moves the manual clock to the earliest armed timer; 1 when there is none.
int advanceClock() {
    const uint64_t next = pwr_timer_next_deadline_ns();
    if (!g_clock || next == UINT64_MAX) return 1;
    const uint64_t now = g_clock->nowNs();
    g_clock->advanceTo(next);
    constexpr uint64_t kNsPerMs = 1000000;
    print("clock\t" + std::to_string(next > now ? (next - now) / kNsPerMs : 0));
    return 0;
}

// Runs one command; false when it is not known.
bool run(Adapter &adapter, const std::vector<std::string> &f, int &code) {
    const std::string &command = f[0];
    if (command == "clock") {
        code = advanceClock();
    } else if (command == "create") {
        code = adapter.find<int (*)(CreateParameters)>("create")(parameters(f.size() > 1 && f[1] == "log"));
    } else if (command == "directive") {
        code = adapter.find<int (*)(const char *, const char *)>("handleDirective")(nullable(f, 1), nullable(f, 2));
    } else if (command == "handleNetworkConnectivityEvent" || command == "handleQvxConnectivityEvent" ||
               command == "handleRegistrationStatusChange") {
        code = adapter.find<int (*)(bool)>(command)(flag(f));
    } else if (command == "sendDTMF" && f.size() == 2) {
        code = adapter.find<int (*)(int32_t)>(command)(std::atoi(f[1].c_str()));
    } else if (command == "setMediaFrameworkConfig") {
        code = adapter.find<int (*)(MediaConfig)>(command)(MediaConfig{{1, 2, 3}});
    } else if (command == "setDeviceVersion") {
        code = adapter.find<int (*)(const char *, int)>(command)(nullable(f, 1), 1);
    } else if (command == "handleXQZMMetricsRegionChangeEvent") {
        code = adapter.find<int (*)(const char *)>(command)(nullable(f, 1));
    } else if (command == "getSipUserAgentStateContext") {
        StateContext context = adapter.find<StateContext (*)()>(command)();
        print("context\t" + text(context.interfaceName) + "\t" + text(context.contextName) + "\t" +
              text(context.payload));
        code = 0;
    } else if (command == "addDtmfObserver" || command == "removeDtmfObserver") {
        code = adapter.find<int (*)(void (*)(const char *))>(command)(onDtmf);
    } else if (command == "removeSipUserAgentEventObserver" || command == "addSipUserAgentEventObserver") {
        code = adapter.find<int (*)(void (*)(const char *, const char *, const char *))>(command)(onEvent);
    } else {
        auto function = adapter.find<int (*)()>(command);
        if (function == nullptr) return false;
        code = function();
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const bool manualClock = argc == 3 && std::strcmp(argv[1], "--manual-clock") == 0;
    if (argc != 2 && !manualClock) {
        std::fprintf(stderr, "usage: talk_host [--manual-clock] <adapter library>\n");
        return 2;
    }
    // In place before the library arms any timer.
    if (manualClock) g_clock = new pwr_timer::ManualClock();
    void *library = dlopen(argv[argc - 1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "talk_host: %s\n", dlerror());
        return 1;
    }
    g_power = pwr_res_open("talk_host", 0);
    Adapter adapter(library);
    print("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> f = fields(line);
        if (f.empty()) continue;
        if (f[0] == "quit") break;
        int code = 0;
        if (!run(adapter, f, code)) {
            print("unknown\t" + f[0]);
            continue;
        }
        print("result\t" + f[0] + "\t" + std::to_string(code));
    }
    if (g_power != nullptr) pwr_res_close(g_power);
    // The library stays loaded: its threads may still be winding down.
    return 0;
}
