/* Socket IPC benchmark: a service and a client in two processes.
 *
 * Measures the synchronous call round trip for 160- and 16000-byte payloads
 * and the asynchronous call throughput, beside a raw SOCK_SEQPACKET
 * ping-pong of the same sizes between two processes (the floor any call
 * over such a socket pays; its two ends look for their message for as long
 * as the library's waiting places do before they sleep). Beside them, to
 * explain a missed target, the same ping-pong with the one hand-off the
 * library's design adds to every call: in the answering process one thread
 * reads each request and a second one sends it back. Runs on its own
 * temporary socket root when PORT_ROOT is not set.
 *
 * CPU placement: the calling side (this process: the raw ping-pong's caller,
 * the library's caller, receive thread and worker) and the answering side
 * (the echo process, the hand-off echo process, the service process) are
 * pinned the same way for every measurement; see choosePlacements. */
#include <errno.h>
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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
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

/* The library's waiting places look for their message for up to 100 us
 * before they sleep, when the thread may run on more than one CPU (on one,
 * looking only holds off the thread it waits for); the floor's two ends wait
 * the same way. */
static bool spinUseful() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
}

static ssize_t recvLooking(int fd, char *b, size_t size, bool spin) {
    if (spin) {
        const auto start = Clock::now();
        for (unsigned i = 0;; i++) {
            ssize_t n = recv(fd, b, size, MSG_DONTWAIT);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if ((i & 15) == 15) {
                if (Clock::now() - start >= std::chrono::microseconds(100)) break;
                sched_yield();
            }
        }
    }
    return recv(fd, b, size, 0);
}

static void echoMain(int fd) {
    pinTo(g_answerCpus);
    const bool spin = spinUseful();
    std::vector<char> b(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 256);
    for (;;) {
        ssize_t n = recvLooking(fd, b.data(), b.size(), spin);
        if (n <= 0) _exit(0);
        if (send(fd, b.data(), (size_t)n, 0) != n) _exit(0);
    }
}

/* The echo with the one hand-off the library's design puts into every
 * synchronous call: the thread that reads the socket passes each request to
 * a worker thread, which sends it back. Both threads look for their message
 * before they sleep as the library's do (the worker watches a count, as a
 * queue worker does). One request is in flight at a time (the caller waits
 * for each answer), so two buffers take turns. */
struct RelaySlot {
    std::mutex lock;
    std::condition_variable posted;
    std::atomic<uint32_t> count{0};
    std::vector<char> buf[2];
    ssize_t len[2] = {0, 0};
};

static void relayWorker(int fd, RelaySlot *slot, bool spin) {
    for (uint32_t taken = 0;; taken++) {
        if (spin) {
            const auto start = Clock::now();
            for (unsigned i = 0; slot->count.load(std::memory_order_acquire) == taken; i++) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
                if ((i & 15) == 15) {
                    if (Clock::now() - start >= std::chrono::microseconds(100)) break;
                    sched_yield();
                }
            }
        }
        {
            std::unique_lock<std::mutex> g(slot->lock);
            slot->posted.wait(g, [&] { return slot->count.load(std::memory_order_acquire) != taken; });
        }
        const int k = taken & 1;
        if (send(fd, slot->buf[k].data(), (size_t)slot->len[k], 0) != slot->len[k]) _exit(0);
    }
}

static void relayMain(int fd) {
    pinTo(g_answerCpus);
    const bool spin = spinUseful();
    RelaySlot slot;
    for (auto &b : slot.buf) b.resize(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 256);
    std::thread worker(relayWorker, fd, &slot, spin);
    for (uint32_t i = 0;; i++) {
        const int k = i & 1;
        ssize_t n = recvLooking(fd, slot.buf[k].data(), slot.buf[k].size(), spin);
        if (n <= 0) _exit(0);
        slot.len[k] = n;
        {
            std::lock_guard<std::mutex> g(slot.lock);
            slot.count.store(i + 1, std::memory_order_release);
        }
        slot.posted.notify_one();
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

static bench::Report g_report;

/* The bytes of the i-th message of a size: every message differs, so that
 * an answer is known to be its own request's echo. */
static void fillMessage(std::vector<char> &b, size_t size, long i) {
    b.resize(size);
    for (size_t k = 0; k < size; k++) b[k] = (char)(k * 31 + (size_t)i * 7);
}

/* One round trip of each kind, timed in microseconds; the answer must be
 * the request's bytes (checked outside the timing). A failure fails the
 * benchmark and exits. */
static bool g_spin = false; /* this side's ping-pong looks before it sleeps */

static double rawOnce(int fd, long i, std::vector<char> &out, std::vector<char> &in) {
    fillMessage(out, out.size(), i);
    auto t0 = Clock::now();
    bool ok = send(fd, out.data(), out.size(), 0) == (ssize_t)out.size() &&
              recvLooking(fd, in.data(), in.size(), g_spin) == (ssize_t)out.size();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (!ok || memcmp(in.data(), out.data(), out.size()) != 0) {
        g_report.fail("raw ping-pong failed or answered other bytes");
        exit(g_report.exitCode());
    }
    return us;
}

static double syncOnce(int32_t h, long i, std::vector<char> &buf, std::vector<char> &sent) {
    fillMessage(sent, buf.size(), i);
    memcpy(buf.data(), sent.data(), buf.size());
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = kFidEcho;
    p.request = buf.data();
    p.request_length = (uint32_t)buf.size();
    p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    auto t0 = Clock::now();
    int rc = ujoVipc_rpcSync(h, &p);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (rc != 0 || p.request_length != buf.size() || memcmp(buf.data(), sent.data(), buf.size()) != 0) {
        g_report.fail("synchronous call failed (" + std::to_string(rc) + ") or answered other bytes");
        exit(g_report.exitCode());
    }
    return us;
}

/* Context switches so far of every thread of a process. */
static long contextSwitches(pid_t pid) {
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ignored;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ignored)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += atol(line.substr(line.find(':') + 1).c_str());
        }
    }
    return total;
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
        g_report.fail("connect failed");
        exit(g_report.exitCode());
    }
    return h;
}

/* The raw floor, the library and the hand-off ping-pong are measured in
 * separate phases of each round: while a ping-pong runs, this process has
 * no library connection (its receive thread and worker are gone), and each
 * phase starts after every side has been idle long enough for its threads
 * to sleep, so nothing else competes with the two ends of the socket pair.
 * The order of the phases turns round every round. Both phases run with the same CPU placement
 * and the same number of calls; the figures are medians over the rounds. The
 * context switches of both processes of each side are counted too. */
struct Round {
    Stats raw, sync, relay;
    double rawSwitches, syncSwitches, relaySwitches; /* per round trip */
};

static pid_t g_svcPid = -1, g_echoPid = -1, g_relayPid = -1;

static Round oneRound(int fd, int relayFd, size_t size, int iters, bool rawFirst) {
    std::vector<char> out(size), in(size + 16), buf(size), sent(size);
    std::vector<double> r, s, l;
    r.reserve(iters);
    s.reserve(iters);
    l.reserve(iters);
    const int warm = 200;
    Round round{};
    auto syncPhase = [&] {
        usleep(20000); /* longer than any waiting place looks before it sleeps */
        int32_t h = connectClient();
        for (int i = 0; i < warm; i++) syncOnce(h, i, buf, sent);
        const long before = contextSwitches(getpid()) + contextSwitches(g_svcPid);
        for (int i = 0; i < iters; i++) s.push_back(syncOnce(h, i, buf, sent));
        round.syncSwitches = double(contextSwitches(getpid()) + contextSwitches(g_svcPid) - before) / iters;
        ujoVipc_disconnect(&h);
    };
    auto pingPong = [&](int with, pid_t peer, std::vector<double> &times, double *switches) {
        usleep(20000);
        for (int i = 0; i < warm; i++) rawOnce(with, i, out, in);
        const long before = contextSwitches(getpid()) + contextSwitches(peer);
        for (int i = 0; i < iters; i++) times.push_back(rawOnce(with, i, out, in));
        *switches = double(contextSwitches(getpid()) + contextSwitches(peer) - before) / iters;
    };
    auto rawPhase = [&] { pingPong(fd, g_echoPid, r, &round.rawSwitches); };
    auto relayPhase = [&] { pingPong(relayFd, g_relayPid, l, &round.relaySwitches); };
    if (rawFirst) {
        rawPhase();
        syncPhase();
        relayPhase();
    } else {
        relayPhase();
        syncPhase();
        rawPhase();
    }
    round.raw = summarize(r);
    round.sync = summarize(s);
    round.relay = summarize(l);
    return round;
}

static void compare(const char *placement, int fd, int relayFd, size_t size, int iters, int rounds) {
    std::vector<double> rawP50, syncP50, relayP50, rawMean, syncMean, ratio, rawSwitches, syncSwitches,
        relaySwitches;
    for (int k = 0; k < rounds; k++) {
        Round rd = oneRound(fd, relayFd, size, iters, k % 2 == 1);
        rawP50.push_back(rd.raw.p50Us);
        syncP50.push_back(rd.sync.p50Us);
        relayP50.push_back(rd.relay.p50Us);
        rawMean.push_back(rd.raw.meanUs);
        syncMean.push_back(rd.sync.meanUs);
        ratio.push_back(rd.sync.p50Us / rd.raw.p50Us);
        rawSwitches.push_back(rd.rawSwitches);
        syncSwitches.push_back(rd.syncSwitches);
        relaySwitches.push_back(rd.relaySwitches);
    }
    auto lo = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    const double raw = bench::median(rawP50), sync = bench::median(syncP50);
    printf("%6zu bytes: raw SOCK_SEQPACKET ping-pong  p50 %7.1f us (rounds %.1f-%.1f)  mean %7.1f us, %.2f context switches\n",
           size, raw, lo(rawP50), hi(rawP50), bench::median(rawMean), bench::median(rawSwitches));
    printf("%6zu bytes: synchronous call           p50 %7.1f us (rounds %.1f-%.1f)  mean %7.1f us, %.2f context switches\n",
           size, sync, lo(syncP50), hi(syncP50), bench::median(syncMean), bench::median(syncSwitches));
    const double relay = bench::median(relayP50);
    printf("%6zu bytes: ping-pong through a second thread p50 %7.1f us (rounds %.1f-%.1f), %.2f context switches\n",
           size, relay, lo(relayP50), hi(relayP50), bench::median(relaySwitches));
    printf("%6zu bytes: per-round ratios %.2f-%.2f\n", size, lo(ratio), hi(ratio));
    if (!g_report.compare(std::to_string(size) + "-byte synchronous call vs raw ping-pong (p50), " + placement, sync,
                          raw, "us", sync / raw, bench::atMost(2))) {
        g_report.reason(
            "the applications' synchronous calls are handled by the service's worker, never by the thread that "
            "reads its sockets, so every call passes from one thread to another, which the raw ping-pong never "
            "does; the same ping-pong with that one hand-off in its answering process takes p50 " +
            bench::number(relay) + " us (" + bench::number(relay / raw) + "x the raw one; the call is " +
            bench::number(sync / relay) + "x it). Context switches per call (both processes): " +
            bench::number(bench::median(syncSwitches)) + ", the hand-off ping-pong's " +
            bench::number(bench::median(relaySwitches)) + ", the raw one's " +
            bench::number(bench::median(rawSwitches)));
    }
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
        g_report.fail("asynchronous calls: only " + std::to_string(g_callbacks) + " of " + std::to_string(calls) +
                      " answered");
        exit(g_report.exitCode());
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
            g_report.fail("service did not start (running as root?)");
            return g_report.exitCode();
        }
        close(ready[0]);
        int sp[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp) != 0) return 1;
        pid_t echo = startChild(echoMain, sp[1]);
        close(sp[1]);
        int rp[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, rp) != 0) return 1;
        pid_t relay = startChild(relayMain, rp[1]);
        close(rp[1]);
        g_svcPid = svc;
        g_echoPid = echo;
        g_relayPid = relay;
        pinTo(pl.call); /* before the library starts any thread here */
        g_spin = spinUseful();

        if (pl.call.empty())
            printf("CPU placement: %s\n", pl.what);
        else
            printf("CPU placement: %s (calling side CPUs %s, answering side CPUs %s)\n", pl.what,
                   cpuList(pl.call).c_str(), cpuList(pl.answer).c_str());
        for (int k = 0; k < 2; k++) compare(pl.what, sp[0], rp[0], sizes[k], iters[k], rounds);
        int32_t h = connectClient();
        double tput = asyncThroughput(h, 160, 100000);
        printf("   160 bytes: asynchronous calls (answered by callback)  %.0f calls/s\n", tput);
        ujoVipc_disconnect(&h);
        close(sp[0]);
        close(rp[0]);
        for (pid_t child : {svc, echo, relay}) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        g_uuid++;
    }
    if (!ownRoot.empty()) {
        std::string cmd = "rm -rf '" + ownRoot + "'";
        if (system(cmd.c_str())) {
        }
    }
    return g_report.exitCode();
}
