/* Framework request between two daemons beside a bare socket-IPC call.
 *
 * One child process serves a framework daemon ("com.corvane.ledd", request
 * "bench"), another a bare socket-IPC service answering every synchronous
 * call at once (each alone in its process: of two services in one process,
 * the one started first answers faster). The parent, itself a framework daemon
 * ("com.corvane.vantor"), times in alternating blocks:
 *   bare     ujoVipc_rpcSync with the bytes of a framework request;
 *   request  VipcWrapper::sendRequest (origin name, handler lookup, status);
 *   typed    the typed sendRequestInternal (also encodes the arguments and
 *            sends the test-tool notice through the event manager).
 * The kind of block that goes first changes every round; both services answer
 * success only when the request's argument arrived, and every call must
 * succeed. Target: the wrapper adds at most 25% to the bare call. Runs on its own
 * temporary device root when PORT_ROOT is not set; not as root (the socket
 * IPC refuses it). */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "vantorutil/VipcWrapper.h"

using namespace corvane::util;
using Clock = std::chrono::steady_clock;

static const uint16_t kBareUuid = 100;
static const corvane::vipcDefs::VipcServiceUuids kLedd = corvane::vipcDefs::COM_CORVANE_LEDD;

// The argument every request carries; both services answer success only
// when it arrived.
static const std::string kArgument(100, 'a');

static int bareHandler(ujoVipc_parameter_t* p) {
    if (p->type == UJO_VIPC_MSG_SYNC) {
        const std::string request(static_cast<const char*>(p->data), p->data_length ? *p->data_length : 0);
        *p->status = request.find("bench") != std::string::npos && request.find(kArgument) != std::string::npos ? 0 : 1;
    }
    return 0;
}

static int bareClientHandler(ujoVipc_parameter_t*) { return 0; }

static void runFrameworkService(int readyFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto wrapper = VipcWrapper::getInstance("com.corvane.ledd");
    if (!wrapper || !wrapper->initServer(10)) _exit(1);
    wrapper->registerServiceRequest(
        "bench",
        [](std::string, VipcPayload& payload, void*) {
            std::string text;
            return payload.getStringParam(text) && text == kArgument;
        },
        nullptr);
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
}

static void runBareService(int readyFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ujoVipc_serverConfig_t config;
    memset(&config, 0, sizeof(config));
    config.service_uuid = kBareUuid;
    config.service_handler = bareHandler;
    config.max_payload_size = 16384;
    config.thread_option = 1;
    int32_t bare = -1;
    if (ujoVipc_start(&bare, &config) != 0) _exit(1);
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(1);
    pause();
    _exit(0);
}

struct Stats {
    std::vector<double> us;
    double median() const { return bench::median(us); }
    double mean() const {
        double sum = 0;
        for (double v : us) sum += v;
        return us.empty() ? 0 : sum / us.size();
    }
};

// Times each of `n` calls; false when a call failed (or its service did
// not see the argument).
template <typename F>
static bool timeBlock(Stats& stats, int n, F call) {
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        if (!call()) return false;
        stats.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return true;
}

int main(int argc, char** argv) {
    bench::Report report;
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    const int perBlock = 500;
    std::string root;
    if (!getenv("PORT_ROOT")) {
        char tmpl[] = "/tmp/vub-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        root = tmpl;
        setenv("PORT_ROOT", root.c_str(), 1);
    }
    std::string base = getenv("PORT_ROOT");
    mkdir((base + "/dev").c_str(), 0755);
    mkdir((base + "/dev/vipc").c_str(), 0755);
    setenv("PORT_LOG_LEVEL", "4", 0);

    pid_t children[2] = {-1, -1};
    void (*const services[2])(int) = {runFrameworkService, runBareService};
    for (int i = 0; i < 2; ++i) {
        int fds[2];
        if (pipe(fds) != 0) return 1;
        children[i] = fork();
        if (children[i] == 0) {
            close(fds[0]);
            services[i](fds[1]);
        }
        close(fds[1]);
        char ok = 0;
        const bool started = read(fds[0], &ok, 1) == 1 && ok == 1;
        close(fds[0]);
        if (!started) {
            report.fail("services did not start (running as root?)");
            return report.exitCode();
        }
    }

    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    if (!wrapper || !wrapper->initServer(10)) {
        report.fail("the framework daemon did not start");
        return report.exitCode();
    }
    const std::string& argument = kArgument;

    // The bytes the wrapper sends for one request, for the bare call.
    VipcPayload model("");
    model.addStringParam("bench");
    model.addStringParam(argument);
    model.addStringParam(wrapper->originName(), true);
    std::vector<unsigned char> bytes(model.data(), model.data() + model.size());
    ujoVipc_clientConfig_t cc;
    memset(&cc, 0, sizeof(cc));
    cc.service_uuid = kBareUuid;
    cc.handler = bareClientHandler;
    cc.max_payload_size = 16384;
    int32_t bare = -1;
    if (ujoVipc_connect(&bare, &cc) != 0) {
        report.fail("cannot connect to the bare service");
        return report.exitCode();
    }
    std::vector<unsigned char> buffer(bytes.size());

    auto bareCall = [&] {
        memcpy(buffer.data(), bytes.data(), bytes.size());
        ujoVipc_rpcSyncParams_t call;
        memset(&call, 0, sizeof(call));
        call.function_id = 1;
        call.request = buffer.data();
        call.request_length = static_cast<uint32_t>(buffer.size());
        return ujoVipc_rpcSync(bare, &call) == 0 && call.response_mode == 0;
    };
    auto requestCall = [&] {
        VipcPayload payload("");
        payload.addStringParam("bench");
        payload.addStringParam(argument);
        return wrapper->sendRequest(kLedd, "bench", payload);
    };
    auto typedCall = [&] { return wrapper->sendRequestInternal(kLedd, "", "bench", argument); };

    Stats warm, bareStats, requestStats, typedStats;
    bool answered = timeBlock(warm, 200, bareCall) && timeBlock(warm, 200, requestCall) && timeBlock(warm, 200, typedCall);
    // Blocks of each kind in turn, the kind that goes first changing every
    // round.
    for (int r = 0; r < rounds && answered; ++r) {
        for (int k = 0; k < 3 && answered; ++k) {
            switch ((r + k) % 3) {
                case 0: answered = timeBlock(bareStats, perBlock, bareCall); break;
                case 1: answered = timeBlock(requestStats, perBlock, requestCall); break;
                default: answered = timeBlock(typedStats, perBlock, typedCall); break;
            }
        }
    }
    if (report.expect(answered, "a call failed or its service did not receive the argument")) {
        double b = bareStats.median();
        double q = requestStats.median();
        double t = typedStats.median();
        printf("framework request vs bare socket-IPC call, %zu-byte request, %d calls each, %d alternated rounds\n",
               bytes.size(), rounds * perBlock, rounds);
        printf("  bare rpcSync          median %8.1f us  mean %8.1f us\n", b, bareStats.mean());
        printf("  sendRequest           median %8.1f us  mean %8.1f us  (+%.1f%%)\n", q, requestStats.mean(),
               (q / b - 1) * 100);
        printf("  typed request+notice  median %8.1f us  mean %8.1f us  (+%.1f%%)\n", t, typedStats.mean(),
               (t / b - 1) * 100);
        report.compare("framework sendRequest vs bare rpcSync (median call)", q, b, "us", q / b, bench::atMost(1.25));
    }

    ujoVipc_disconnect(&bare);
    wrapper.reset();
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (!root.empty()) {
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    return report.exitCode();
}
