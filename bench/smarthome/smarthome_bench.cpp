// Costs of the smart-home event loop and IPC connector against their floors.
//
//   looper:    post-to-run latency (one callable at a time, the poster
//              waiting for it) and throughput (a burst of callables, then a
//              flush), beside a bare thread fed through a mutex and a
//              condition variable. Target: at most 1.5x.
//   connector: a synchronous request of 64 bytes answered with the same
//              bytes by another process, beside a raw libmipc
//              set-then-get of those bytes on a property that echoes them,
//              from a named handle as the connector's. Target: at most 1.2x.
// Each figure is the median over rounds that alternate the two sides (the
// side that goes first changing every round); every
// callable must run, and every answer must be the bytes sent.
// The looper and its floor run on the same two cores, the posting thread on
// one and each loop thread on the other: left to the scheduler, each loop
// thread lands on the poster's core or on another one for the whole run,
// and a hand-off between cores costs several times one on the same core
// (measured pinned, alike for both sides: about 1.3 us on one core, 10 us
// between two; on a virtual machine a wake-up of a sleeping core is a trip
// through the host), so the two sides' figures came from different
// placements, and the ratio flipped between runs.
//
//   smarthome_bench [rounds, default 15]
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hearthbase/Looper.h"
#include "hearthbase/MipcConnector.h"
#include "bench/report.h"
#include "mipc.h"
#include "port/testbus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLatencyPosts = 2000;
constexpr int kBurst = 50000;
constexpr int kRequests = 500;
constexpr unsigned kPayload = 64;
const char kConnectorService[] = "com.kiln42.bench.connector";
const char kRawService[] = "com.kiln42.bench.rawecho";
const char kClientService[] = "com.kiln42.bench.client";
const char kRawClientService[] = "com.kiln42.bench.rawclient";

// The floor of the looper: one thread draining a deque under a mutex. Item
// is what the deque holds for a callable (for the measured explanation of a
// miss: a 64-byte item, the size of a Looper entry).
template <typename Item>
class BareQueueOf {
public:
    BareQueueOf() : m_thread([this] { run(); }) {}
    ~BareQueueOf() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(Item{std::move(task)});
        }
        m_wake.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
            if (m_tasks.empty()) return;
            auto task = std::move(m_tasks.front().task);
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_tasks;
    bool m_stop = false;
    std::thread m_thread;
};

struct PlainItem {
    std::function<void()> task;
};
struct LineItem {
    std::function<void()> task;
    void* unused[4] = {};
};
static_assert(sizeof(LineItem) == 64, "a cache line");
using BareQueue = BareQueueOf<PlainItem>;

// The calling thread on that one core.
bool pinTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

// The posting thread's core and the loop threads' (the first two this
// process may use; one core for both when it may use only one).
struct Placement {
    int poster = -1;
    int loop = -1;
};

Placement placement() {
    cpu_set_t allowed;
    Placement p;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return p;
    for (int cpu = 0; cpu < CPU_SETSIZE && p.loop < 0; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (p.poster < 0) p.poster = cpu;
        else p.loop = cpu;
    }
    if (p.loop < 0) p.loop = p.poster;
    return p;
}

// Pins the thread behind `post` to `cpu` and waits for it; false when it
// could not be pinned.
template <typename Post>
bool pinLoop(Post post, int cpu) {
    std::promise<bool> pinned;
    post([&pinned, cpu] { pinned.set_value(pinTo(cpu)); });
    return pinned.get_future().get();
}

// Puts the calling thread back on every core it may use once the looper's
// figures are taken.
class PosterPlacement {
public:
    PosterPlacement() { m_saved = sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0; }
    ~PosterPlacement() {
        if (m_saved) pthread_setaffinity_np(pthread_self(), sizeof m_allowed, &m_allowed);
    }

private:
    cpu_set_t m_allowed;
    bool m_saved = false;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Mean microseconds from post to run, the poster waiting each time; `ran`
// counts the callables that ran.
template <typename Post>
double latency(Post post, int& ran) {
    const auto start = Clock::now();
    for (int i = 0; i < kLatencyPosts; ++i) {
        std::promise<void> done;
        post([&done, &ran] {
            ++ran;
            done.set_value();
        });
        done.get_future().wait();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kLatencyPosts;
}

// Callables run per second for a burst, waiting for the last; `ran` counts
// those that ran.
template <typename Post>
double throughput(Post post, int& ran) {
    std::promise<void> last;
    const auto start = Clock::now();
    for (int i = 0; i < kBurst - 1; ++i) post([&ran] { ++ran; });
    post([&last, &ran] {
        ++ran;
        last.set_value();
    });
    last.get_future().wait();
    return kBurst / std::chrono::duration<double>(Clock::now() - start).count();
}

void benchLooper(bench::Report& report, int rounds) {
    smarthome::Handler handler([](std::unique_ptr<smarthome::Message>) {});
    BareQueue bare;
    BareQueueOf<LineItem> bareLines;
    auto postLooper = [&handler](std::function<void()> f) { handler.post(std::move(f)); };
    auto postBare = [&bare](std::function<void()> f) { bare.post(std::move(f)); };
    auto postBareLines = [&bareLines](std::function<void()> f) { bareLines.post(std::move(f)); };
    const Placement cores = placement();
    PosterPlacement restore;
    if (!report.expect(cores.poster >= 0 && pinTo(cores.poster) && pinLoop(postLooper, cores.loop) &&
                               pinLoop(postBare, cores.loop) && pinLoop(postBareLines, cores.loop),
                       "the threads could not be placed on their cores")) {
        return;
    }
    std::printf("looper: the posting thread on core %d, every loop thread on core %d\n", cores.poster, cores.loop);
    std::vector<double> looperLatency, bareLatency, looperRate, bareRate, bareLinesRate;
    int looperRan = 0, bareRan = 0, bareLinesRan = 0;
    // The side that goes first changes every round.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            looperLatency.push_back(latency(postLooper, looperRan));
            bareLatency.push_back(latency(postBare, bareRan));
            looperRate.push_back(throughput(postLooper, looperRan));
            bareRate.push_back(throughput(postBare, bareRan));
            bareLinesRate.push_back(throughput(postBareLines, bareLinesRan));
        } else {
            bareLatency.push_back(latency(postBare, bareRan));
            looperLatency.push_back(latency(postLooper, looperRan));
            bareLinesRate.push_back(throughput(postBareLines, bareLinesRan));
            bareRate.push_back(throughput(postBare, bareRan));
            looperRate.push_back(throughput(postLooper, looperRan));
        }
    }
    const int expected = rounds * (kLatencyPosts + kBurst);
    if (!report.expect(looperRan == expected && bareRan == expected && bareLinesRan == rounds * kBurst,
                       "a posted callable did not run")) {
        return;
    }
    const double lat = median(looperLatency), latFloor = median(bareLatency);
    const double rate = median(looperRate), rateFloor = median(bareRate), rateLines = median(bareLinesRate);
    report.compare("looper post-to-run latency (a bare mutex and condition variable queue thread as peer)", lat,
                   latFloor, "us", lat / latFloor, bench::atMost(1.5));
    if (!report.compare("looper throughput (the same bare queue as peer; ratio peer / ours)", rate, rateFloor, "/s",
                        rateFloor / rate, bench::atMost(1.5))) {
        report.reason("a Looper entry is a 64-byte object (its vtable, Message, callable and Handler) that the posting "
                      "core writes and the loop's core reads, where the floor's callable is 32 bytes in the deque: the "
                      "same bare queue carrying 64-byte items ran " + bench::number(rateLines) +
                      " /s in the same rounds, ratio " + bench::number(rateLines / rate) + " to ours");
    }
}

int echo(MipcHandleStruct*, const char*, const char* bytes, unsigned int length, char* out, unsigned int* size,
         void*) {
    if (length > *size) {
        *size = length;
        return mipcErrBufferTooSmall;
    }
    std::memcpy(out, bytes, length);
    *size = length;
    return mipcErrNone;
}

[[noreturn]] void serve(int readyFd) {
    smarthome::MipcConnector connector(kConnectorService);
    connector.registerSyncRequestHandler(
            "echo", [](const char* data, unsigned int size) { return std::vector<char>(data, data + size); });
    MipcHandleStruct* raw = MipcOpen(kRawService);
    if (raw == nullptr || MipcRegisterCharArrayProperty(raw, "echo", nullptr, nullptr, echo, nullptr) != 0) _exit(1);
    char ok = 1;
    if (write(readyFd, &ok, 1) != 1) _exit(1);
    for (;;) pause();
}

// Microseconds per request of one round; -1 when an answer was not the
// bytes sent.
double connectorRound(smarthome::MipcConnector& connector, const std::vector<char>& payload) {
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        auto result = connector.makeSyncRequest(kConnectorService, "echo", payload.data(), kPayload);
        if (result.first != smarthome::ConnectorConstants::REQUEST_SUCCESS || result.second != payload) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
}

double rawRound(MipcHandleStruct* handle, const std::vector<char>& payload) {
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        char* out = nullptr;
        unsigned int size = 0;
        const bool same = MipcSetThenGetCharArrayProperty(handle, kRawService, "echo", payload.data(), kPayload, &out,
                                                          &size) == 0 &&
                          size == kPayload && std::memcmp(out, payload.data(), kPayload) == 0;
        MipcFreeCharArray(out);
        if (!same) return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
}

void benchConnector(bench::Report& report, int rounds) {
    int ready[2];
    if (pipe(ready) != 0) return report.fail("no pipe");
    const pid_t server = fork();
    if (server == 0) {
        close(ready[0]);
        serve(ready[1]);
    }
    close(ready[1]);
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1) {
        close(ready[0]);
        return report.fail("the echo server did not start");
    }
    close(ready[0]);
    {
        smarthome::MipcConnector connector(kClientService);
        // A named handle, as the connector's own.
        MipcHandleStruct* raw = MipcOpen(kRawClientService);
        const std::vector<char> payload(kPayload, 'p');
        std::vector<double> viaConnector, viaRaw;
        bool answered = raw != nullptr;
        for (int r = 0; r < rounds && answered; ++r) {
            if (r % 2 == 0) {
                viaConnector.push_back(connectorRound(connector, payload));
                viaRaw.push_back(rawRound(raw, payload));
            } else {
                viaRaw.push_back(rawRound(raw, payload));
                viaConnector.push_back(connectorRound(connector, payload));
            }
            answered = viaConnector.back() > 0 && viaRaw.back() > 0;
        }
        if (raw) MipcClose(raw);
        if (report.expect(answered, "a request was not answered with the bytes sent")) {
            const double c = median(viaConnector), f = median(viaRaw);
            report.compare("connector synchronous request, 64 bytes (raw mipc set-then-get as peer)", c, f, "us",
                           c / f, bench::atMost(1.2));
        }
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    bench::Report report;
    benchLooper(report, rounds);
    port::TestBus bus;
    std::string error;
    if (!bus.start(&error)) {
        report.fail("no private bus: " + error);
        return report.exitCode();
    }
    benchConnector(report, rounds);
    return report.exitCode();
}
