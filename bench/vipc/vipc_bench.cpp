/* Socket IPC benchmark: a service and a client in two processes.
 *
 * Measures the synchronous call round trip for 160- and 16000-byte payloads
 * and the asynchronous call throughput, beside a raw SOCK_SEQPACKET
 * ping-pong of the same sizes between two processes (the floor any call
 * over such a socket pays). Runs on its own temporary socket root when
 * PORT_ROOT is not set. */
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

static const uint16_t kUuid = 100;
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

static void serviceMain(int readyFd) {
    ujoVipc_serverConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = kUuid;
    c.service_handler = serviceHandler;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    c.thread_option = UJO_VIPC_THREAD_NON_BLOCKING;
    char ok = ujoVipc_start(&g_svc, &c) == 0 ? 1 : 0;
    if (write(readyFd, &ok, 1) != 1) _exit(2);
    for (;;) pause();
}

static void echoMain(int fd) {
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

/* Raw and library round trips alternate in short batches, so that both see
 * the same machine (other load, CPU placement) and the ratio is fair. */
static void compare(int fd, int32_t h, size_t size, int iters, Stats &raw, Stats &sync) {
    std::vector<char> out(size, 'r'), in(size + 16), buf(size, 's');
    std::vector<double> r, s;
    r.reserve(iters);
    s.reserve(iters);
    const int batch = 100;
    for (int i = 0; i < batch; i++) {
        rawOnce(fd, out, in);
        syncOnce(h, buf);
    }
    for (int done = 0; done < iters; done += batch) {
        for (int i = 0; i < batch; i++) r.push_back(rawOnce(fd, out, in));
        for (int i = 0; i < batch; i++) s.push_back(syncOnce(h, buf));
    }
    raw = summarize(r);
    sync = summarize(s);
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
    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t svc = startChild(serviceMain, ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1 || !ok) {
        fprintf(stderr, "service did not start (running as root?)\n");
        return 1;
    }
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sp) != 0) return 1;
    pid_t echo = startChild(echoMain, sp[1]);
    close(sp[1]);

    ujoVipc_clientConfig_t c;
    memset(&c, 0, sizeof(c));
    c.service_uuid = kUuid;
    c.handler = clientHandler;
    c.max_payload_size = UJO_VIPC_MAX_MSG_PAYLOAD_SIZE;
    c.ipc_media = UJO_VIPC_DOMAIN_SOCKET;
    int32_t h = -1;
    if (ujoVipc_connect(&h, &c) != 0) {
        fprintf(stderr, "connect failed\n");
        return 1;
    }

    printf("socket IPC benchmark (service and client in two processes)\n");
    const size_t sizes[] = {160, 16000};
    const int iters[] = {20000, 5000};
    for (int k = 0; k < 2; k++) {
        Stats raw, sync;
        compare(sp[0], h, sizes[k], iters[k], raw, sync);
        printf("%6zu bytes: raw SOCK_SEQPACKET ping-pong  mean %7.1f us  p50 %7.1f us\n", sizes[k], raw.meanUs, raw.p50Us);
        printf("%6zu bytes: synchronous call           mean %7.1f us  p50 %7.1f us\n", sizes[k], sync.meanUs, sync.p50Us);
        printf("%6zu bytes: ratio sync/raw             mean %7.2f     p50 %7.2f    (target <= 2.00)\n", sizes[k],
               sync.meanUs / raw.meanUs, sync.p50Us / raw.p50Us);
    }
    double tput = asyncThroughput(h, 160, 100000);
    printf("   160 bytes: asynchronous calls (answered by callback)  %.0f calls/s\n", tput);

    ujoVipc_disconnect(&h);
    close(sp[0]);
    kill(svc, SIGKILL);
    kill(echo, SIGKILL);
    waitpid(svc, nullptr, 0);
    waitpid(echo, nullptr, 0);
    if (!ownRoot.empty()) {
        std::string cmd = "rm -rf '" + ownRoot + "'";
        if (system(cmd.c_str())) {
        }
    }
    return 0;
}
