/* Network service benchmark: the synchronous round trip of function 11
 * (network state of the active interface) to the network service, beside
 * the same call to a socket-IPC echo service, in the same run.
 *
 * Three processes: this client, the network service (its socket-IPC service
 * 1, its interface table and dispatchers) and the echo service. Both calls
 * carry the same one-byte request and get a one-byte answer; every answer is
 * checked (the service's "disconnected", the echo's own byte). The two are
 * measured in alternating phases of each round with the same number of
 * calls; the figures are medians over the rounds. Target: the service's
 * round trip at most 1.5 times the echo's. */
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
#include "netsvc_internal.h"
#include "ujo_vipc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kNetSvcUuid = 1;
constexpr uint16_t kEchoUuid = 100;
constexpr uint16_t kFnNetworkState = 11;
constexpr uint8_t kDisconnected = 3;
constexpr int kRounds = 7;
constexpr int kCalls = 3000;
constexpr int kWarm = 200;

bench::Report g_report;

int echoHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_SYNC) *p->status = 0;  // the request comes back as the answer
    return 0;
}

int clientHandler(ujoVipc_parameter_t *) { return 0; }

// Runs `body` in a child that tells the parent it is serving, then waits to
// be killed.
pid_t startChild(bool (*body)()) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(ready[0]);
        const char ok = body() ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    const bool started = read(ready[0], &ok, 1) == 1 && ok;
    close(ready[0]);
    if (!started) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

bool echoMain() {
    ujoVipc_serverConfig_t config{};
    config.service_uuid = kEchoUuid;
    config.service_handler = echoHandler;
    config.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    config.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    int32_t handle = -1;
    return ujoVipc_start(&handle, &config) == 0;
}

bool netsvcMain() {
    ujoLog_setLevel(5);
    return netcore::netSvcInit() == 0 && netcore::wifiSvcInit() == 0 && netcore::rpcInit() == 0;
}

int32_t connectTo(uint16_t uuid) {
    ujoVipc_clientConfig_t config{};
    config.service_uuid = uuid;
    config.handler = clientHandler;
    config.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    int32_t handle = -1;
    if (ujoVipc_connect(&handle, &config) != 0) {
        g_report.fail("cannot connect to service " + std::to_string(uuid));
        exit(g_report.exitCode());
    }
    return handle;
}

// One call, timed in microseconds; its answer is checked outside the timing.
double callOnce(int32_t handle, bool netsvc, int i) {
    uint8_t buffer[1] = {static_cast<uint8_t>(netsvc ? 0xEE : 0x40 + i % 64)};
    const uint8_t sent = buffer[0];
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = kFnNetworkState;
    p.request = buffer;
    p.request_length = 1;
    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    const auto t0 = Clock::now();
    const int rc = ujoVipc_rpcSync(handle, &p);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    const uint8_t expected = netsvc ? kDisconnected : sent;
    if (rc != 0 || p.response_mode != 0 || p.request_length != 1 || buffer[0] != expected) {
        g_report.fail(std::string(netsvc ? "network state call" : "echo call") + " failed or answered wrongly");
        exit(g_report.exitCode());
    }
    return us;
}

double phase(uint16_t uuid, bool netsvc) {
    usleep(20000);  // both ends idle before the phase starts
    const int32_t handle = connectTo(uuid);
    for (int i = 0; i < kWarm; ++i) callOnce(handle, netsvc, i);
    std::vector<double> us;
    us.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) us.push_back(callOnce(handle, netsvc, i));
    int32_t h = handle;
    ujoVipc_disconnect(&h);
    return bench::median(us);
}

}  // namespace

int main() {
    std::string ownRoot;
    if (!getenv("PORT_ROOT")) {
        char tmpl[] = "/tmp/ncbXXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        ownRoot = tmpl;
        setenv("PORT_ROOT", tmpl, 1);
        mkdir((ownRoot + "/dev").c_str(), 0755);
        mkdir((ownRoot + "/dev/vipc").c_str(), 0755);
    }
    printf("network service benchmark: synchronous function 11 beside a socket-IPC echo, 1-byte payload\n");
    const pid_t echo = startChild(echoMain);
    const pid_t netsvc = startChild(netsvcMain);
    if (echo < 0 || netsvc < 0) {
        g_report.fail("a service did not start (running as root?)");
        return g_report.exitCode();
    }
    std::vector<double> ours, peer, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double o, e;
        if (round % 2 == 0) {
            o = phase(kNetSvcUuid, true);
            e = phase(kEchoUuid, false);
        } else {
            e = phase(kEchoUuid, false);
            o = phase(kNetSvcUuid, true);
        }
        ours.push_back(o);
        peer.push_back(e);
        ratios.push_back(o / e);
    }
    const double o = bench::median(ours), e = bench::median(peer);
    printf("network state call p50 %.1f us, echo call p50 %.1f us, per-round ratios %.2f-%.2f\n", o, e,
           *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    g_report.compare("synchronous function 11 vs socket-IPC echo (p50)", o, e, "us", o / e, bench::atMost(1.5));
    kill(echo, SIGKILL);
    kill(netsvc, SIGKILL);
    waitpid(echo, nullptr, 0);
    waitpid(netsvc, nullptr, 0);
    if (!ownRoot.empty()) {
        std::string cmd = "rm -rf '" + ownRoot + "'";
        if (system(cmd.c_str()) != 0) perror("cleanup");
    }
    return g_report.exitCode();
}
