/* Time-sync accuracy between two processes, beside the raw round trip of
 * the same path.
 *
 * A forked server process runs the time-sync server with a local clock of
 * its own (offset and skew against the machine's monotonic clock), plus a
 * bare 16-byte UDP echo. This process runs the time-sync client with
 * another local clock, unthrottled, through its rapid exchange (6000 round
 * trips); since both clocks are known functions of the monotonic clock, each
 * estimate the client publishes, and the final one, is compared with the
 * true common time. Twice: on plain loopback, and through a relay that
 * delays every datagram by a random 0-2 ms each way.
 *
 * Figures: offset error after the rapid exchange (p50, p99, max), drift
 * error, time to the PartiallyConverged and MostlyConverged reports, time
 * until the published estimates stay within target for good; the raw
 * 16-byte ping-pong round trip of the same path (p50, p99), half of it just
 * before the exchange and half just after, is the floor; every ping-pong
 * must be answered and the exchange finish.
 * Targets:
 * p99 offset error <= 0.5 x the median raw round trip, reached for good
 * within 1.2 x the rapid exchange's duration.
 *
 * Runs on its own temporary device root when PORT_ROOT is not set. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "oxad/CommonUtil.h"
#include "oxad/Device.h"
#include "oxad/TimeSyncClient.h"
#include "oxad/TimeSyncManager.h"
#include "oxad/TimeSyncServer.h"
#include "oxad/TimeSynchronizer.h"
#include "oxad/testing/TestOSInterface.h"

namespace {

using Oxad::TimeSynchronizer;

constexpr int kRapidExchangeRoundTrips = 6000;
constexpr int kPingPongs = 2000;
constexpr int kErrorSamples = 500;
constexpr double kDelayMaxSec = 0.002;

// A local clock as the test OS interface makes it from the monotonic clock.
struct ClockModel {
    int64_t offsetNs;
    double skew;
    int64_t at(int64_t steadyNs) const { return (long long)(double(steadyNs) * (1.0 + skew)) + offsetNs; }
};
constexpr ClockModel kServerClock{3000000000000LL, -20e-6};
constexpr ClockModel kClientClock{1000000000000LL, 30e-6};

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int udpSocket(int port = 0) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    return fd;
}

int portOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    return ntohs(a.sin_port);
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// The server process: time-sync server and a bare echo, until `stop` closes.
void serveUntilClosed(int portsOut, int stop) {
    Oxad::test::EngineRuntime runtime(false);
    runtime.os().setLocalClock(kServerClock.offsetNs, kServerClock.skew);
    auto device = std::make_shared<Oxad::Device>("server");
    device->timeSyncPort(0);
    Oxad::TimeSyncServer server;
    server.run(device);
    while (server.boundPort() == 0) usleep(1000);
    int echo = udpSocket();
    std::thread echoThread([echo] {
        uint8_t buffer[64];
        sockaddr_in from{};
        socklen_t n = sizeof(from);
        for (;;) {
            ssize_t got = recvfrom(echo, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&from), &n);
            if (got <= 0) return;
            sendto(echo, buffer, size_t(got), 0, reinterpret_cast<sockaddr *>(&from), n);
        }
    });
    int ports[2] = {server.boundPort(), portOf(echo)};
    (void)!write(portsOut, ports, sizeof(ports));
    char byte;
    (void)!read(stop, &byte, 1);
    shutdown(echo, SHUT_RDWR);
    echoThread.join();
    close(echo);
    server.stop();
}

// Forwards datagrams between clients and one target, each one held back a
// random 0-2 ms in each direction.
class Relay {
public:
    explicit Relay(int targetPort) : mFront(udpSocket()), mBack(udpSocket()), mTarget(loopback(targetPort)) {
        mThread = std::thread([this] { loop(); });
    }
    ~Relay() {
        mStop = true;
        mThread.join();
        close(mFront);
        close(mBack);
    }
    int port() const { return portOf(mFront); }

private:
    struct Pending {
        int64_t due;
        bool toTarget;
        std::vector<uint8_t> bytes;
        bool operator>(const Pending &o) const { return due > o.due; }
    };

    void loop() {
        std::mt19937 rng(17);
        std::uniform_int_distribution<int64_t> delay(0, int64_t(kDelayMaxSec * 1e9));
        std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> queue;
        sockaddr_in client{};
        while (!mStop) {
            int64_t now = steadyNs();
            while (!queue.empty() && queue.top().due <= now) {
                const Pending &p = queue.top();
                if (p.toTarget) {
                    sendto(mBack, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&mTarget),
                           sizeof(mTarget));
                } else {
                    sendto(mFront, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<sockaddr *>(&client),
                           sizeof(client));
                }
                queue.pop();
            }
            pollfd fds[2] = {{mFront, POLLIN, 0}, {mBack, POLLIN, 0}};
            // Busy-wait the last stretch: poll's millisecond wait is too coarse.
            int waitMs = queue.empty() ? 50 : 0;
            if (poll(fds, 2, waitMs) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                std::vector<uint8_t> bytes(64);
                sockaddr_in from{};
                socklen_t n = sizeof(from);
                ssize_t got = recvfrom(fds[i].fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&from), &n);
                if (got < 0) continue;
                bytes.resize(size_t(got));
                if (i == 0) client = from;
                queue.push({steadyNs() + delay(rng), i == 0, std::move(bytes)});
            }
        }
    }

    int mFront;
    int mBack;
    sockaddr_in mTarget;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// One reply of `fd` within a second that echoes `request`; false otherwise.
bool awaitReply(int fd, const uint8_t *request, size_t requestSize, uint8_t *reply, size_t replySize) {
    int64_t end = steadyNs() + 1000000000;
    for (;;) {
        int left = int((end - steadyNs()) / 1000000);
        pollfd p{fd, POLLIN, 0};
        if (left < 0 || poll(&p, 1, left) <= 0) return false;
        ssize_t got = recv(fd, reply, replySize, 0);
        if (got == ssize_t(replySize) && std::memcmp(reply, request, std::min(requestSize, size_t(8))) == 0) return true;
    }
}

// `count` round trips; the times of those answered with the request's
// bytes.
std::vector<double> pingPongs(int port, int count) {
    int fd = udpSocket();
    sockaddr_in to = loopback(port);
    std::vector<double> rtts;
    for (int i = 0; i < count; ++i) {
        uint8_t request[16] = {0}, reply[16];
        int64_t t0 = steadyNs();
        std::memcpy(request, &t0, sizeof(t0));
        sendto(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        if (awaitReply(fd, request, sizeof(request), reply, sizeof(reply))) rtts.push_back(double(steadyNs() - t0));
    }
    close(fd);
    return rtts;
}

double commonErrorNs(TimeSynchronizer &sync) {
    int64_t s = steadyNs();
    int64_t estimate = sync.commonTimeFromLocalTimeNs(kClientClock.at(s));
    return double(estimate - kServerClock.at(s));
}

// Receives the client's reports with their arrival time.
class BenchManager : public Oxad::TimeSyncManager {
public:
    struct Estimate {
        int64_t arrivedNs;
        double errorNs;
    };
    explicit BenchManager(int64_t startNs) : Oxad::TimeSyncManager(0), mStart(startNs) {}
    void onTimeSyncStateChange(Oxad::TimeSyncState state, const std::string &) override {
        std::lock_guard<std::mutex> lock(mMutex);
        if (state == Oxad::TimeSyncState::PartiallyConverged) partialNs = steadyNs() - mStart;
        if (state == Oxad::TimeSyncState::MostlyConverged) mostlyNs = steadyNs() - mStart;
    }
    void onNewSkewAndDriftAt(int64_t time, double skew, double drift) override {
        int64_t s = steadyNs();
        int64_t common = TimeSynchronizer::commonTimeFromLocalTimeNs(kClientClock.at(s), time, skew, drift);
        std::lock_guard<std::mutex> lock(mMutex);
        estimates.push_back({s - mStart, double(common - kServerClock.at(s))});
    }
    std::mutex mMutex;
    int64_t partialNs = -1, mostlyNs = -1;
    std::vector<Estimate> estimates;

private:
    int64_t mStart;
};

struct Result {
    double rttP50, rttP99, errP50, errP99, errMax, driftErr, rapidSec, convergedSec, partialSec, mostlySec;
    size_t estimates;
    bool answered;  // every ping-pong answered, the rapid exchange finished
};

// The floor's round trips, half of them just before the rapid exchange and
// half just after it, so that both see the path in the same window.
Result measure(Oxad::test::TestOSInterface &os, int syncPort, int echoPort) {
    Result r{};
    std::vector<double> rtts = pingPongs(echoPort, kPingPongs / 2);

    auto local = std::make_shared<Oxad::Device>("client");
    auto server = std::make_shared<Oxad::Device>("server");
    local->timeSyncDriftTolerance(200);
    server->timeSyncDriftTolerance(200);
    server->address(INADDR_LOOPBACK);
    server->timeSyncPort(syncPort);
    auto sync = std::make_shared<TimeSynchronizer>(local, server);
    const int64_t start = steadyNs();
    auto manager = std::make_shared<BenchManager>(start);
    Oxad::Vp::set(Oxad::Vp::mtsm, std::static_pointer_cast<Oxad::TimeSyncManager>(manager));
    os.clearLogs();
    {
        Oxad::TimeSyncClient client;
        client.timeSyncPort(0);
        client.onInitializationComplete();
        client.throttle(0, std::chrono::milliseconds(0));  // back to back, as fast as the path allows
        client.run(local, server, {}, nullptr, sync, false);
        r.answered = os.waitForLog("rapidExchangeFinished=1", std::chrono::minutes(5));
        r.rapidSec = double(steadyNs() - start) / 1e9;
        client.stop();
    }
    const std::vector<double> after = pingPongs(echoPort, kPingPongs - kPingPongs / 2);
    rtts.insert(rtts.end(), after.begin(), after.end());
    r.answered = r.answered && rtts.size() == size_t(kPingPongs);
    r.rttP50 = percentile(rtts, 0.5);
    r.rttP99 = percentile(rtts, 0.99);
    const double target = 0.5 * r.rttP50;
    Oxad::Vp::set(Oxad::Vp::mtsm, std::shared_ptr<Oxad::TimeSyncManager>());
    {
        std::lock_guard<std::mutex> lock(manager->mMutex);
        r.partialSec = double(manager->partialNs) / 1e9;
        r.mostlySec = double(manager->mostlyNs) / 1e9;
        r.estimates = manager->estimates.size();
        // The arrival of the first estimate after the last one above target
        // (negative: the last one published was above it).
        int64_t settled = -1;
        for (const auto &e : manager->estimates) {
            if (std::fabs(e.errorNs) > target) {
                settled = -1;
            } else if (settled < 0) {
                settled = e.arrivedNs;
            }
        }
        r.convergedSec = settled < 0 ? -1 : double(settled) / 1e9;
    }
    std::vector<double> errors;
    for (int i = 0; i < kErrorSamples; ++i) {
        errors.push_back(std::fabs(commonErrorNs(*sync)));
        usleep(1000);
    }
    r.errP50 = percentile(errors, 0.5);
    r.errP99 = percentile(errors, 0.99);
    r.errMax = percentile(errors, 1.0);
    double trueDrift = ((1 + kServerClock.skew) / (1 + kClientClock.skew) - 1) * 1e6;
    r.driftErr = std::fabs(sync->driftPPM() - trueDrift);
    return r;
}

bench::Report gReport;

void print(const char *path, const Result &r) {
    if (!gReport.expect(r.answered && r.estimates > 0, std::string(path) +
                                                           ": a ping-pong went unanswered, or the rapid exchange did "
                                                           "not finish or published nothing")) {
        return;
    }
    std::printf("%s:\n", path);
    std::printf("  raw 16-byte round trip   p50 %8.1f us   p99 %8.1f us\n", r.rttP50 / 1e3, r.rttP99 / 1e3);
    std::printf("  common-time offset error p50 %8.2f us   p99 %8.2f us   max %8.2f us\n", r.errP50 / 1e3,
                r.errP99 / 1e3, r.errMax / 1e3);
    std::printf("  drift error %.4f ppm\n", r.driftErr);
    std::printf("  rapid exchange (%d round trips) %.2f s; PartiallyConverged %.2f s, MostlyConverged %.2f s\n",
                kRapidExchangeRoundTrips, r.rapidSec, r.partialSec, r.mostlySec);
    std::printf("  published estimates %zu, within target for good from the one at %.2f s\n", r.estimates,
                r.convergedSec);
    gReport.compare(std::string(path) + ": p99 offset error vs median raw round trip", r.errP99 / 1e3, r.rttP50 / 1e3,
                    "us", r.errP99 / r.rttP50, bench::atMost(0.5));
    if (r.convergedSec > 0) {
        gReport.compare(std::string(path) + ": time until within target for good vs the rapid exchange's",
                        r.convergedSec, r.rapidSec, "s", r.convergedSec / r.rapidSec, bench::atMost(1.2));
    } else {
        gReport.figure(std::string(path) + ": published estimates above target at the end", 1, "", bench::atMost(0));
    }
}

}  // namespace

int main() {
    char folder[] = "/tmp/timesync-bench-XXXXXX";
    if (!getenv("PORT_ROOT")) {
        if (!mkdtemp(folder)) return 1;
        setenv("PORT_ROOT", folder, 1);
    }
    int portsPipe[2], stopPipe[2];
    if (pipe(portsPipe) != 0 || pipe(stopPipe) != 0) return 1;
    pid_t child = fork();
    if (child == 0) {
        close(stopPipe[1]);
        serveUntilClosed(portsPipe[1], stopPipe[0]);
        _exit(0);
    }
    close(stopPipe[0]);
    int ports[2] = {0, 0};
    if (read(portsPipe[0], ports, sizeof(ports)) != sizeof(ports)) return 1;

    Oxad::test::EngineRuntime runtime(false);
    runtime.os().setLocalClock(kClientClock.offsetNs, kClientClock.skew);
    std::printf("time sync between two processes (server clock %+.0f ppm, client clock %+.0f ppm)\n",
                kServerClock.skew * 1e6, kClientClock.skew * 1e6);
    print("plain loopback", measure(runtime.os(), ports[0], ports[1]));
    {
        Relay syncRelay(ports[0]);
        Relay echoRelay(ports[1]);
        print("relay with 0-2 ms random delay each way", measure(runtime.os(), syncRelay.port(), echoRelay.port()));
    }
    close(stopPipe[1]);
    int status = 0;
    waitpid(child, &status, 0);
    return gReport.exitCode();
}
