/* Socket IPC benchmark: a service and a client in two processes.
 *
 * Measures the synchronous call round trip for 160- and 16000-byte payloads
 * and the asynchronous call throughput, beside a raw SOCK_SEQPACKET
 * ping-pong of the same sizes between two processes (the floor any call
 * over such a socket pays). Runs on its own temporary socket root when
 * PORT_ROOT is not set.
 *
 * CPU placement: the calling side (this process: the raw ping-pong's caller,
 * the library's caller, receive thread and worker) and the answering side
 * (the echo process, the service process) are pinned the same way for the
 * raw and the library measurement; see choosePlacements. */
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ujo_vipc.h"

using Clock = std::chrono::steady_clock;

static uint16_t g_uuid = 100; /* one service per placement */
static const uint16_t kFidEcho = 1;
static const uint16_t kFidAsync = 2;
static const uint16_t kCallbackId = 3;

static int32_t g_svc = -1;

static int serviceHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_SYNC) {
        *p->status = 0; /* the request comes back as the reply, same length */
    } else if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == kFidAsync) {
        ujoVipc_callbackParams_t cb{};
        cb.callback_type = UJO_VIPC_CALLBACK_ID;
        cb.callback_id = kCallbackId;
        cb.user_data = p->user_data;
        ujoVipc_callback(g_svc, p->client_id, &cb);
    }
    return 0;
}

static std::mutex g_lock;
static std::condition_variable g_cv;
static long g_callbacks = 0;

static int clientHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == kCallbackId) {
        std::lock_guard<std::mutex> g(g_lock);
        ++g_callbacks;
        g_cv.notify_all();
    }
    return 0;
}

static pid_t startChild(void (*body)(int), int arg) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        body(arg);
        _exit(0);
    }
    return pid;
}

static std::vector<int> g_answerCpus;

static void pinTo(const std::vector<int> &cpus) {
    if (cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) perror("sched_setaffinity");
}

static std::string cpuList(const std::vector<int> &cpus) {
    std::string s;
    for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
    return s;
}

struct Placement {
    const char *what;
    std::vector<int> call, answer;
};

/* VIPC_BENCH_CPUS: "a,b,c,d" puts the calling side on a,b and the answering
 * side on c,d; one to three CPUs are shared by both sides; "none" leaves
 * placement to the scheduler. Without it two placements are measured on the
 * highest CPUs this process may use: each side on two CPUs of its own, and
 * both sides on one shared CPU (as on a device with few cores). */
static std::vector<Placement> choosePlacements() {
    std::vector<int> cpus;
    const char *env = getenv("VIPC_BENCH_CPUS");
    if (env && strcmp(env, "none") == 0) return {{"left to the scheduler", {}, {}}};
    if (env) {
        for (const char *p = env; *p;) {
            char *end;
            long v = strtol(p, &end, 10);
            if (end == p) break;
            cpus.push_back((int)v);
            p = *end == ',' ? end + 1 : end;
        }
        if (cpus.size() >= 4) return {{"chosen, each side on its own CPUs", {cpus[0], cpus[1]}, {cpus[2], cpus[3]}}};
        if (!cpus.empty()) return {{"chosen, both sides sharing", cpus, cpus}};
        return {{"left to the scheduler", {}, {}}};
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        for (int c = CPU_SETSIZE - 1; c >= 0 && cpus.size() < 4; c--)
            if (CPU_ISSET(c, &set)) cpus.insert(cpus.begin(), c);
    std::vector<Placement> out;
    if (cpus.size() >= 4) out.push_back({"each side on two CPUs of its own", {cpus[0], cpus[1]}, {cpus[2], cpus[3]}});
    if (!cpus.empty()) out.push_back({"both sides on one shared CPU", {cpus.back()}, {cpus.back()}});
    if (out.empty()) out.push_back({"left to the scheduler", {}, {}});
    return out;
}

static void serviceMain(int readyFd) {
    pinTo(g_answerCpus);
    ujoVipc_serverConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = g_uuid;
    c.service_handler = serviceHandler;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    c.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    char ok = ujoVipc_start(&g_svc, &c) == 0 ? 1 : 0;
    if (write(readyFd, &ok, 1) != 1) _exit(2);
    for (;;) pause();
}

static void echoMain(int fd) {
    pinTo(g_answerCpus);
    std::vector<char> b(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 256);
    for (;;) {
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        if (n <= 0) _exit(0);
        if (send(fd, b.data(), (size_t)n, 0) != n) _exit(0);
    }
}

struct Stats {
    double meanUs, p50Us;
};

static Stats summarize(std::vector<double> &us) {
    double sum = 0;
    for (double v : us) sum += v;
    std::sort(us.begin(), us.end());
    return {sum / us.size(), us[us.size() / 2]};
}

/* One round trip of each kind, timed in microseconds. */
static double rawOnce(int fd, std::vector<char> &out, std::vector<char> &in) {
    auto t0 = Clock::now();
    if (send(fd, out.data(), out.size(), 0) != (ssize_t)out.size() ||
        recv(fd, in.data(), in.size(), 0) != (ssize_t)out.size()) {
        fprintf(stderr, "raw ping-pong failed\n");
        exit(1);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

static double syncOnce(int32_t h, std::vector<char> &buf) {
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = kFidEcho;
    p.request = buf.data();
    p.request_length = (uint32_t)buf.size();
    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    auto t0 = Clock::now();
    int rc = ujoVipc_rpcSync(h, &p);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (rc != 0 || p.request_length != buf.size()) {
        fprintf(stderr, "synchronous call failed: %d\n", rc);
        exit(1);
    }
    return us;
}

static int32_t connectClient() {
    ujoVipc_clientConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = g_uuid;
    c.handler = clientHandler;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    int32_t h = -1;
    if (ujoVipc_connect(&h, &c) != 0) {
        fprintf(stderr, "connect failed\n");
        exit(1);
    }
    return h;
}

/* The raw floor and the library are measured in separate phases of each
 * round: while the raw ping-pong runs, this process has no library
 * connection (its receive thread and worker are gone) and the service has
 * been idle long enough for its threads to sleep, so nothing else competes
 * with the two ends of the socket pair. Both phases run with the same CPU
 * placement; the figures are medians over several rounds. */
struct Round {
    Stats raw, sync;
};

static Round oneRound(int fd, size_t size, int iters) {
    std::vector<char> out(size, 'r'), in(size + 16), buf(size, 's');
    std::vector<double> r, s;
    r.reserve(iters);
    s.reserve(iters);
    const int warm = 200;

    int32_t h = connectClient();
    for (int i = 0; i < warm; i++) syncOnce(h, buf);
    for (int i = 0; i < iters; i++) s.push_back(syncOnce(h, buf));
    ujoVipc_disconnect(&h);

    usleep(20000); /* longer than any waiting place looks before it sleeps */
    for (int i = 0; i < warm; i++) rawOnce(fd, out, in);
    for (int i = 0; i < iters; i++) r.push_back(rawOnce(fd, out, in));
    return {summarize(r), summarize(s)};
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static void compare(int fd, size_t size, int iters, int rounds) {
    std::vector<double> rawP50, syncP50, rawMean, syncMean, ratio;
    for (int k = 0; k < rounds; k++) {
        Round rd = oneRound(fd, size, iters);
        rawP50.push_back(rd.raw.p50Us);
        syncP50.push_back(rd.sync.p50Us);
        rawMean.push_back(rd.raw.meanUs);
        syncMean.push_back(rd.sync.meanUs);
        ratio.push_back(rd.sync.p50Us / rd.raw.p50Us);
    }
    auto lo = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    printf("%6zu bytes: raw SOCK_SEQPACKET ping-pong  p50 %7.1f us (rounds %.1f-%.1f)  mean %7.1f us\n", size,
           median(rawP50), lo(rawP50), hi(rawP50), median(rawMean));
    printf("%6zu bytes: synchronous call           p50 %7.1f us (rounds %.1f-%.1f)  mean %7.1f us\n", size,
           median(syncP50), lo(syncP50), hi(syncP50), median(syncMean));
    printf("%6zu bytes: ratio sync/raw of p50      %7.2f (per round %.2f-%.2f)  (target <= 2.00)\n", size,
           median(syncP50) / median(rawP50), lo(ratio), hi(ratio));
}

static double asyncThroughput(int32_t h, size_t size, long calls) {
    std::vector<char> buf(size, 'a');
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_callbacks = 0;
    }
    /* At most `window` calls in flight, so that neither socket fills up. */
    const long window = 48;
    auto t0 = Clock::now();
    for (long i = 0; i < calls; i++) {
        if (i % 16 == 0) {
            std::unique_lock<std::mutex> g(g_lock);
            g_cv.wait(g, [&] { return g_callbacks >= i - window; });
        }
        ujoVipc_rpcAsyncParams_t a{};
        a.function_id = kFidAsync;
        a.data = buf.data();
        a.data_length = (uint32_t)size;
        a.callback_type = UJO_VIPC_CALLBACK_ID;
        a.callback_id = kCallbackId;
        a.user_data = (void *)(uintptr_t)i;
        int rc;
        while ((rc = ujoVipc_rpcAsync(h, &a)) != 0) {
            /* the socket is full: let the service catch up */
            usleep(50);
        }
    }
    std::unique_lock<std::mutex> g(g_lock);
    if (!g_cv.wait_for(g, std::chrono::seconds(10), [&] { return g_callbacks >= calls; })) {
        fprintf(stderr, "asynchronous calls: only %ld of %ld answered\n", g_callbacks, calls);
        exit(1);
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return calls / s;
}

int main() {
    std::string ownRoot;
    if (!getenv("PORT_ROOT")) {
        char tmpl[] = "/tmp/vbXXXXXX";
        if (!mkdtemp(tmpl)) {
            perror("mkdtemp");
            return 1;
        }
        ownRoot = tmpl;
        setenv("PORT_ROOT", tmpl, 1);
        mkdir((ownRoot + "/dev").c_str(), 0755);
        mkdir((ownRoot + "/dev/vipc").c_str(), 0755);
    }
    printf("socket IPC benchmark (service and client in two processes)\n");
    const size_t sizes[] = {160, 16000};
    const int iters[] = {4000, 2000};
    const int rounds = 7;
    for (const Placement &pl : choosePlacements()) {
        g_answerCpus = pl.answer;
        int ready[2];
        if (pipe(ready) != 0) return 1;
        pid_t svc = startChild(serviceMain, ready[1]);
        close(ready[1]);
        char ok = 0;
        if (read(ready[0], &ok, 1) != 1 || !ok) {
            fprintf(stderr, "service did not start (running as root?)\n");
            return 1;
        }
        close(ready[0]);
        int sp[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp) != 0) return 1;
        pid_t echo = startChild(echoMain, sp[1]);
        close(sp[1]);
        pinTo(pl.call); /* before the library starts any thread here */

        if (pl.call.empty())
            printf("CPU placement: %s\n", pl.what);
        else
            printf("CPU placement: %s (calling side CPUs %s, answering side CPUs %s)\n", pl.what,
                   cpuList(pl.call).c_str(), cpuList(pl.answer).c_str());
        for (int k = 0; k < 2; k++) compare(sp[0], sizes[k], iters[k], rounds);
        int32_t h = connectClient();
        double tput = asyncThroughput(h, 160, 100000);
        printf("   160 bytes: asynchronous calls (answered by callback)  %.0f calls/s\n", tput);
        ujoVipc_disconnect(&h);
        close(sp[0]);
        kill(svc, SIGKILL);
        kill(echo, SIGKILL);
        waitpid(svc, nullptr, 0);
        waitpid(echo, nullptr, 0);
        g_uuid++;
    }
    if (!ownRoot.empty()) {
        std::string cmd = "rm -rf '" + ownRoot + "'";
        if (system(cmd.c_str())) {
        }
    }
    return 0;
}
