// A second framework daemon for the wrapper's cross-process tests.
//
//   vutil_peer daemon <service name>   a daemon with requests, properties and events
//   vutil_peer named <module name> <proxy service name>
//                                      the same daemon, served by name through the proxy
//   vutil_peer --skipping-clock <mode> ...
//                                      any of them with the socket IPC's waits skipped
//
// The daemon also calls others on command (see runDaemon).
//   vutil_peer cued                    a small stand-in of the UX event daemon ("playing <n>"
//                                      on the input sets its "isPlaying")
//
//   vutil_peer vantor [noprops] [norestore]
//                                      the voice client as the factory reset daemon and
//                                      the UX event daemon meet it
//   vutil_peer ledd                    the LED controller, recording "set_animation"
//   vutil_peer late-release            a subscribed wrapper whose last holder, another
//                                      thread, lets it go after the static destructors
//                                      ran (as a library thread may at exit); exits 0
//
// Prints "READY" once its service runs, a line per request it handles, and
// exits when its standard input closes.
#include "port/testing/eventually.h"
#include "ujo_vipc_clock.h"
#include "vantorutil/VipcWrapper.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <sstream>
#include <string>

using namespace corvane::util;
using corvane::vipcDefs::VipcServiceUuids;

namespace {

std::mutex gSayMutex;

void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(gSayMutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

template <typename T>
class RangeValidator : public PropertyValidator<T> {
public:
    explicit RangeValidator(std::function<bool(const T&)> accept) : m_accept(std::move(accept)) {}
    bool validate(const std::string&, T value) override { return m_accept(value); }

private:
    std::function<bool(const T&)> m_accept;
};

void waitForInputToClose() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

int runDaemon(std::shared_ptr<VipcWrapper> wrapper) {
    if (!wrapper) {
        say("FAILED");
        return 1;
    }
    // Everything is registered before the service starts, so a peer that
    // is already waiting for it never finds it half set up.
    auto volumeValidator = std::make_shared<RangeValidator<int>>([](const int& v) { return v >= 0 && v <= 100; });
    auto modeValidator = std::make_shared<RangeValidator<std::string>>([](const std::string& v) { return v != "bad"; });
    auto volume = wrapper->registerProperty("volume", 10, volumeValidator);
    auto mode = wrapper->registerProperty("mode", std::string("idle"), modeValidator);
    auto readOnly = wrapper->registerProperty("ro", 7, nullptr);
    auto longValue = wrapper->registerProperty("long", std::string(100, 'x'), nullptr);
    std::vector<unsigned char> blob = {1, 2, 3};
    std::mutex blobLock;
    wrapper->registerCharArrayProperty(
        "blob",
        [&](std::vector<unsigned char>& out, void*) {
            std::lock_guard<std::mutex> lock(blobLock);
            out = blob;
            return true;
        },
        [&](std::vector<unsigned char> in, void*) {
            std::lock_guard<std::mutex> lock(blobLock);
            blob = std::move(in);
            return true;
        },
        nullptr);
    // "echo" <text> <int>: answers with the event "echoed" carrying both.
    wrapper->registerServiceRequest(
        "echo",
        [&](std::string, VipcPayload& payload, void*) {
            std::string text;
            int number = 0;
            if (!payload.getStringParam(text) || !payload.getIntParam(number)) return false;
            say("GOT echo " + payload.getOriginName() + " " + text + " " + std::to_string(number));
            return wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "echoed", text, number);
        },
        nullptr);
    wrapper->registerServiceRequest("fail", [](std::string, VipcPayload&, void*) { return false; }, nullptr);
    if (!wrapper->initServer(10)) {
        // Stays until told to go, so what it logged and counted is written.
        say("FAILED");
        waitForInputToClose();
        return 1;
    }
    say("READY");
    // Commands on the input, each answered by one line:
    //   call <uuid> <request> <text>      -> "CALLED 1" or "CALLED 0"
    //   callname <service> <request> <text>
    //   subscribe <publisher> <event>     -> "SUBSCRIBED 1" or "SUBSCRIBED 0", then "EVENT ..." lines
    //   reinit                            -> "REINIT 1" or "REINIT 0": the service stops and starts again
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, target, request, text;
        words >> command >> target >> request >> text;
        bool ok = false;
        if (command == "reinit") {
            wrapper->deInitServer();
            say(std::string("REINIT ") + (wrapper->initServer(10) ? "1" : "0"));
            continue;
        }
        if (command == "subscribe") {
            // subscribe <publisher> <event>: each event prints "EVENT <event> <text> <int>".
            bool subscribed = wrapper->subscribe(
                target, request,
                [](std::string name, VipcPayload& payload, void*) {
                    std::string text;
                    int number = -1;
                    payload.getStringParam(text);
                    payload.getIntParam(number);
                    say("EVENT " + name + " " + text + " " + std::to_string(number));
                },
                nullptr);
            say(std::string("SUBSCRIBED ") + (subscribed ? "1" : "0"));
            continue;
        }
        if (command == "call")
            ok = wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(std::stoi(target)), "", request, text, 1);
        else if (command == "callname")
            ok = wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), target, request, text, 1);
        else
            continue;
        say(std::string("CALLED ") + (ok ? "1" : "0"));
    }
    return 0;
}

// The UX event daemon as its clients meet it: uuid 145, "PlayUXEvent" and
// "ClearUXEvent" with a text and a stop-earcon flag, the earcon properties
// and the "UXEventStatusChanged" event.
int runCued() {
    auto wrapper = VipcWrapper::getInstance("com.corvane.cued");
    if (!wrapper || !wrapper->initServer(10)) {
        say("FAILED");
        return 1;
    }
    auto current = wrapper->registerProperty("CurrentEarcon", std::string("NONE"), nullptr);
    auto playing = wrapper->registerProperty("isPlaying", 0, nullptr);
    auto currentPreempt = wrapper->registerProperty("CurrentPreemptiveEarcon", std::string("NONE"), nullptr);
    auto preemptPlaying = wrapper->registerProperty("isPreemptivePlaying", 0, nullptr);
    auto handler = [&](std::string request, VipcPayload& payload, void*) {
        std::string text;
        if (!payload.getStringParam(text)) return false;
        int flag = 0;
        bool hasFlag = payload.getIntParam(flag);
        if (!hasFlag) std::fprintf(stderr, "Unable to get payload parameter (stopEarcon)\n");
        bool stopEarcon = hasFlag && flag == 1;
        say("GOT " + request + " " + payload.getOriginName() + " " + text + " " + (stopEarcon ? "1" : "0"));
        if (request == "PlayUXEvent") {
            if (text == "preemptive") {
                preemptPlaying->setValue(1);
                currentPreempt->setValue(text);
            } else if (text.find('{') == std::string::npos && text.find('[') == std::string::npos) {
                current->setValue(text);
            }
            wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "UXEventStatusChanged", text, std::string("STARTED"));
        } else {
            wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "UXEventStatusChanged", text, std::string("ERROR"));
        }
        return true;
    };
    wrapper->registerServiceRequest("PlayUXEvent", handler, nullptr);
    wrapper->registerServiceRequest("ClearUXEvent", handler, nullptr);
    say("READY");
    // "playing <0|1>": the normal queue's "isPlaying", answered "PLAYING <n>".
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        int value = 0;
        if (words >> command >> value && command == "playing") {
            playing->setValue(value);
            say("PLAYING " + std::to_string(value));
        }
    }
    return 0;
}

// Prints "EVENT <event> <text> <int>" for each event of `event` from
// `publisher`; true when subscribed.
bool printEvents(const std::shared_ptr<VipcWrapper>& wrapper, const std::string& publisher, const std::string& event) {
    return wrapper->subscribe(
        publisher, event,
        [](std::string name, VipcPayload& payload, void*) {
            std::string text;
            int number = -1;
            payload.getStringParam(text);
            payload.getIntParam(number);
            say("EVENT " + name + " " + text + " " + std::to_string(number));
        },
        nullptr);
}

// The voice client "com.corvane.vantor": the string properties
// "ConnectionStatus" ("DISCONNECTED") and "SetupModePrivilegesSetting"
// ("SetupModeEnabled") unless `noprops`. Commands on the input, each
// answered by one line:
//   prop <name> <value>                -> "PROP 1" or "PROP 0"
//   event <name> [<text>]              -> "SENT 1" or "SENT 0": an event with the text, if any
//   subscribe <publisher> <event>      -> "SUBSCRIBED 1" or "SUBSCRIBED 0", then "EVENT ..." lines
//   request <uuid> <request>           -> "CALLED 1" or "CALLED 0": a request without parameters
//   focus <answer>                     -> "FOCUS <answer>": what later focus requests are
//                                         answered ("-": nothing)
// The UX event daemon's requests ("AudioFocusRequest", "AudioFocusRelease",
// "WakewordBlockRequest", "WakewordUnblockRequest" and, unless `norestore`,
// "RestoreUXStateRequest") each print "GOT <request>"; a focus request is
// answered by the event "AudioFocusChanged" with the answer in force
// ("FOREGROUND" at first), sent after the request returned.
class FocusAnswers {
public:
    explicit FocusAnswers(std::shared_ptr<VipcWrapper> wrapper) : m_wrapper(std::move(wrapper)) {}
    ~FocusAnswers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void setAnswer(const std::string& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }
    void requested() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answer == "-") return;
        m_pending.push_back(m_answer);
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            if (m_stopping) return;
            const std::string answer = m_pending.front();
            m_pending.erase(m_pending.begin());
            lock.unlock();
            m_wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "AudioFocusChanged", answer);
            lock.lock();
        }
    }
    std::shared_ptr<VipcWrapper> m_wrapper;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::string> m_pending;
    std::string m_answer = "FOREGROUND";
    bool m_stopping = false;
    std::thread m_thread;
};

int runVantor(bool withProperties, bool restores) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    if (!wrapper) {
        say("FAILED");
        return 1;
    }
    auto answers = std::make_shared<FocusAnswers>(wrapper);
    std::vector<std::string> uxRequests = {"AudioFocusRequest", "AudioFocusRelease", "WakewordBlockRequest",
                                           "WakewordUnblockRequest"};
    if (restores) uxRequests.push_back("RestoreUXStateRequest");
    for (const auto& name : uxRequests) {
        wrapper->registerServiceRequest(
            name,
            [answers](std::string request, VipcPayload&, void*) {
                say("GOT " + request);
                if (request == "AudioFocusRequest") answers->requested();
                return true;
            },
            nullptr);
    }
    std::map<std::string, std::shared_ptr<VipcWrapper::Property<std::string>>> properties;
    if (withProperties) {
        properties["ConnectionStatus"] = wrapper->registerProperty("ConnectionStatus", std::string("DISCONNECTED"), nullptr);
        properties["SetupModePrivilegesSetting"] =
            wrapper->registerProperty("SetupModePrivilegesSetting", std::string("SetupModeEnabled"), nullptr);
    }
    if (!wrapper->initServer(10)) {
        say("FAILED");
        return 1;
    }
    say("READY");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, first, second;
        words >> command >> first >> second;
        if (command == "prop") {
            const auto property = properties.find(first);
            const bool set = property != properties.end() && property->second->setValue(second);
            say(std::string("PROP ") + (set ? "1" : "0"));
        } else if (command == "event") {
            const bool sent = second.empty() ? wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, first)
                                             : wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, first, second);
            say(std::string("SENT ") + (sent ? "1" : "0"));
        } else if (command == "subscribe") {
            say(std::string("SUBSCRIBED ") + (printEvents(wrapper, first, second) ? "1" : "0"));
        } else if (command == "request") {
            const bool called = wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(std::stoi(first)), "", second);
            say(std::string("CALLED ") + (called ? "1" : "0"));
        } else if (command == "focus") {
            answers->setAnswer(first);
            say("FOCUS " + first);
        }
    }
    return 0;
}

// The LED controller "com.corvane.ledd": prints "GOT set_animation <text>"
// for each request.
int runLedd() {
    auto wrapper = VipcWrapper::getInstance("com.corvane.ledd");
    if (!wrapper) {
        say("FAILED");
        return 1;
    }
    wrapper->registerServiceRequest(
        "set_animation",
        [](std::string request, VipcPayload& payload, void*) {
            std::string text;
            if (!payload.getStringParam(text)) return false;
            say("GOT " + request + " " + text);
            return true;
        },
        nullptr);
    if (!wrapper->initServer(10)) {
        say("FAILED");
        return 1;
    }
    say("READY");
    waitForInputToClose();
    return 0;
}

// Plain descriptors: nothing here is destroyed at exit.
int gRelease[2] = {-1, -1};
constexpr size_t kFiller = 256 * 1024;  // more than a pipe holds

// The standard output's pipe holds all it can: the exit is in its last
// write, the buffered stream's, which comes after every static destructor
// (nothing else here writes that much).
bool stdoutPipeIsFull() {
    int held = 0;
    const int size = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    return size > 0 && ioctl(STDOUT_FILENO, FIONREAD, &held) == 0 && held >= size;
}

// Exit has begun: the holder may go on.
void startRelease() {
    const char byte = 1;
    if (write(gRelease[1], &byte, 1) != 1) std::_Exit(3);
}

// The exit ends by writing the buffers of open streams; with more in one
// than the pipe holds and nobody reading, the process stays there, after
// every static destructor ran, while the holder lets the wrapper go and
// says so on standard error. (A stream of its own: the standard output is
// also flushed earlier, by the iostreams' static destructor.)
int runLateRelease() {
    static char buffer[2 * kFiller];
    FILE* late = fdopen(dup(STDOUT_FILENO), "w");
    if (!late || std::setvbuf(late, buffer, _IOFBF, sizeof buffer) != 0) return 1;
    auto wrapper = VipcWrapper::getInstance("com.corvane.ledd");
    if (!wrapper || !wrapper->subscribe("com.corvane.vantor", "anything", [](std::string, VipcPayload&, void*) {}))
        return 1;
    if (pipe(gRelease) != 0 || std::atexit(startRelease) != 0) return 1;
    std::thread([held = std::move(wrapper)]() mutable {
        char byte = 0;
        if (read(gRelease[0], &byte, 1) != 1) return;
        if (!port::testing::eventually(stdoutPipeIsFull, std::chrono::milliseconds(30000))) {
            std::fputs("ERROR: the exit never reached its last write\n", stderr);
            return;
        }
        held.reset();
        std::fputs("RELEASED\n", stderr);
    }).detach();
    std::fputs("HOLDING\n", stderr);
    for (size_t i = 0; i < kFiller; ++i) std::fputc('.', late);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The socket IPC's skipping clock for the whole run: a connect to a
    // service that is not there gives up at once instead of after 20 s.
    std::unique_ptr<ujo_vipc::SkippingClock> clock;
    if (argc > 1 && std::string(argv[1]) == "--skipping-clock") {
        clock = std::make_unique<ujo_vipc::SkippingClock>();
        --argc;
        ++argv;
    }
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "daemon" && argc > 2) return runDaemon(VipcWrapper::getInstance(argv[2]));
    if (mode == "named" && argc > 3) return runDaemon(VipcWrapper::getInstance(argv[2], argv[3]));
    if (mode == "cued") return runCued();
    if (mode == "vantor") {
        bool properties = true, restores = true;
        for (int i = 2; i < argc; ++i) {
            properties = properties && std::string(argv[i]) != "noprops";
            restores = restores && std::string(argv[i]) != "norestore";
        }
        return runVantor(properties, restores);
    }
    if (mode == "ledd") return runLedd();
    if (mode == "late-release") return runLateRelease();
    std::fprintf(stderr, "usage: %s daemon <service> | named <module> <service> | cued | vantor [noprops] [norestore] | ledd | late-release\n", argv[0]);
    return 2;
}
