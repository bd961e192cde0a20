/* The audio endpoint and the accounting hooks beside their floors, in one
 * run.
 *
 * Endpoint: the engine's data-plane server (CivetWeb, 30 workers, no
 * keep-alive) answers "/audio/" GETs of one pipeline's fork with a session
 * sink each, which writes the same 4 MiB stream (64 KiB chunks, shared, not
 * copied) in chunked transfer coding; 8 and then 30 readers fetch it at
 * once. Beside it, nginx (one worker, its default) serves the same bytes as
 * a file on loopback to the same readers, in alternated rounds. Each
 * reader's body (de-chunked for ours) must hash to the stream's hash, else
 * the benchmark fails. Figure: all readers' body bytes over the time from
 * the first connect to the last close; the best of 3 rounds. Target: at
 * least 0.5 of nginx.
 *
 * Accounting: one chain (a sender pushing freshly allocated 4 KiB payload
 * blocks through two stages that tag them, into a counting sink that drops
 * them) with the pipeline manager's accounting observer installed and
 * running, beside the same chain without it. Both must count the same
 * bytes. Target: hooks on at least 0.9 of hooks off. In the same rounds,
 * the least hooks: an observer handing each creation and deletion (the
 * same two events a block) to a thread that reads them from a ring of
 * the manager's size (one event a cache line, two counters, no lock), the
 * floor of any accounting done off the producer's thread; its figure is
 * printed beside ours when the target is missed.
 *
 * Runs on its own temporary device root when PORT_ROOT is not set. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CivetServer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "oxad/AudioPipelineManager.h"
#include "oxad/HttpServerCivetWeb.h"
#include "oxad/HttpSessionDataSink.h"
#include "oxad/testing/TestClusters.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace {

constexpr size_t kStreamBytes = 4 << 20;
constexpr size_t kChunkBytes = 64 << 10;
constexpr int kRounds = 3;
constexpr int kRequestTimeoutMs = 200;
constexpr double kEndpointTarget = 0.5;
constexpr double kHooksTarget = 0.9;
constexpr int kChainBlocks = 200000;
constexpr uint32_t kChainBlockBytes = 4096;
constexpr int kChainRounds = 5;

uint64_t fnv(uint64_t h, const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 1099511628211ULL;
    return h;
}
constexpr uint64_t kFnvStart = 1469598103934665603ULL;

// The body of one HTTP/1.1 reply read as it arrives: after the head, as it
// is, or de-chunked.
class BodyReader {
public:
    void feed(const char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) byte(p[i]);
    }
    uint64_t hash() const { return mHash; }
    size_t bytes() const { return mBytes; }
    bool complete() const { return mChunked ? mState == Done : mState == Body; }

private:
    enum State { Head, Size, SizeLine, Data, DataEnd, Body, Done };
    void byte(char c) {
        switch (mState) {
            case Head:
                mHead += c;
                if (mHead.size() >= 4 && mHead.compare(mHead.size() - 4, 4, "\r\n\r\n") == 0) {
                    mChunked = mHead.find("Transfer-Encoding: chunked") != std::string::npos;
                    mState = mChunked ? Size : Body;
                }
                return;
            case Size:
                if (c == '\r') {
                    mState = SizeLine;
                } else {
                    mLeft = mLeft * 16 + size_t(isdigit(uint8_t(c)) ? c - '0' : (tolower(c) - 'a' + 10));
                }
                return;
            case SizeLine:  // the LF after a size
                mState = mLeft ? Data : Done;
                return;
            case Data:
                mHash = fnv(mHash, &c, 1);
                ++mBytes;
                if (--mLeft == 0) mState = DataEnd;
                return;
            case DataEnd:  // CR LF after the data
                if (c == '\n') mState = Size;
                return;
            case Body:
                mHash = fnv(mHash, &c, 1);
                ++mBytes;
                return;
            case Done:
                return;
        }
    }

    State mState = Head;
    std::string mHead;
    bool mChunked = false;
    size_t mLeft = 0;
    uint64_t mHash = kFnvStart;
    size_t mBytes = 0;
};

struct Fetched {
    bool ok = false;
    uint64_t hash = 0;
    size_t bytes = 0;
};

Fetched fetch(int port, const std::string &path) {
    Fetched out;
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(s);
        return out;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    BodyReader reader;
    std::vector<char> buffer(256 << 10);
    for (;;) {
        const ssize_t n = recv(s, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        reader.feed(buffer.data(), size_t(n));
    }
    close(s);
    out.ok = reader.complete();
    out.hash = reader.hash();
    out.bytes = reader.bytes();
    return out;
}

// `readers` fetches at once; body bytes per second, negative when one read
// did not give the stream.
double concurrentReads(int port, const std::string &path, int readers, uint64_t expectedHash) {
    std::vector<std::future<Fetched>> runs;
    const double start = bench::wallSeconds();
    for (int i = 0; i < readers; ++i) runs.push_back(std::async(std::launch::async, fetch, port, path));
    size_t total = 0;
    bool good = true;
    for (auto &r : runs) {
        const Fetched f = r.get();
        good = good && f.ok && f.hash == expectedHash && f.bytes == kStreamBytes;
        total += f.bytes;
    }
    const double seconds = bench::wallSeconds() - start;
    return good && seconds > 0 ? double(total) / seconds : -1;
}

// The fork the session sinks read: a 200 upstream, Opus at 96 kbit/s.
class ServedFork : public Oxad::AudioPipeline::Fork {
public:
    explicit ServedFork(std::shared_ptr<Oxad::AudioPipeline> pipeline) : Fork(std::move(pipeline), 0) {}
    long httpStatusCode() override { return 200; }
    std::string outputMimeType() override { return "audio/opus"; }
    uint32_t bitrate() override { return 96000; }
};

// "/audio/": one session sink per request, fed the stream's chunks.
class StreamHandler : public CivetHandler {
public:
    StreamHandler(std::shared_ptr<ServedFork> fork, const std::vector<Oxad::Chunk> &chunks)
        : mFork(std::move(fork)), mChunks(chunks) {}
    bool handleGet(CivetServer *, mg_connection *connection) override {
        const std::string uri = mg_get_request_info(connection)->local_uri;
        auto sink = std::make_shared<Oxad::HttpSessionDataSink>(mFork, connection, "reader", uri);
        std::future<uint32_t> sent = sink->startTransfer();
        for (const Oxad::Chunk &c : mChunks) sink->onData(c);
        sink->onEos();
        sent.wait();
        return true;
    }

private:
    std::shared_ptr<ServedFork> mFork;
    const std::vector<Oxad::Chunk> &mChunks;
};

int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr *>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

// nginx serving `folder` on loopback, in the foreground, until destroyed.
class Nginx {
public:
    Nginx(const std::string &folder) : mPort(freePort()) {
        const std::string conf = folder + "/nginx.conf";
        std::ofstream(conf) << "daemon off;\nworker_processes 1;\npid " << folder << "/nginx.pid;\n"
                            << "error_log " << folder << "/error.log;\n"
                            << "events { worker_connections 256; }\n"
                            << "http { access_log off; sendfile on; keepalive_timeout 0;\n"
                            << "  client_body_temp_path " << folder << "/tmp; proxy_temp_path " << folder
                            << "/tmp; fastcgi_temp_path " << folder << "/tmp; uwsgi_temp_path " << folder
                            << "/tmp; scgi_temp_path " << folder << "/tmp;\n"
                            << "  server { listen 127.0.0.1:" << mPort << "; root " << folder << "/www; } }\n";
        mPid = fork();
        if (mPid == 0) {
            execl("/usr/sbin/nginx", "nginx", "-p", folder.c_str(), "-c", conf.c_str(), "-e",
                  (folder + "/error.log").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Nginx() {
        if (mPid <= 0) return;
        kill(mPid, SIGQUIT);
        int status = 0;
        waitpid(mPid, &status, 0);
    }
    int port() const { return mPort; }
    // Whether it answers within five seconds.
    bool ready() const {
        for (int i = 0; i < 100; ++i) {
            if (fetch(mPort, "/stream.opus").ok) return true;
            usleep(50000);
        }
        return false;
    }

private:
    int mPort;
    pid_t mPid = -1;
};

void endpoint(bench::Report &report, const std::string &folder) {
    std::string stream(kStreamBytes, '\0');
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = char((i * 31 + i / 4099) & 0xFF);
    const uint64_t expected = fnv(kFnvStart, stream.data(), stream.size());
    system(("mkdir -p " + folder + "/www " + folder + "/tmp").c_str());
    std::ofstream(folder + "/www/stream.opus", std::ios::binary).write(stream.data(), std::streamsize(stream.size()));

    std::vector<Oxad::Chunk> chunks;
    for (size_t at = 0; at < stream.size(); at += kChunkBytes) {
        auto data = std::make_shared<Oxad::Chunk::Data>(reinterpret_cast<uint8_t *>(&stream[at]),
                                                        uint32_t(std::min(kChunkBytes, stream.size() - at)), false);
        chunks.emplace_back(std::move(data), Oxad::Chunk::kNoTimestamp, false, Oxad::OutputAudioFormat(), false,
                            nullptr);
    }
    Oxad::test::TestPipeline::Settings settings;
    settings.current = Oxad::test::TestPipeline::key(1, 0);
    settings.next = Oxad::test::TestPipeline::key(2, 1);
    auto pipeline = Oxad::test::TestPipeline::create(settings);
    auto fork = std::make_shared<ServedFork>(pipeline);
    StreamHandler handler(fork, chunks);
    Oxad::HttpServerCivetWeb server;
    server.run(0, false, kRequestTimeoutMs, "127.0.0.1");
    server.newHandler("/audio", &handler);
    Nginx nginx(folder);
    if (!report.expect(nginx.ready(), "nginx did not start")) return;

    for (int readers : {8, 30}) {
        const bench::Blocks blocks = bench::alternate(
            kRounds, [&] { return concurrentReads(server.port(), "/audio/1/stream", readers, expected); },
            [&] { return concurrentReads(nginx.port(), "/stream.opus", readers, expected); });
        const double ours = blocks.bestOurs(), peer = blocks.bestPeer();
        if (!report.expect(ours > 0 && peer > 0, "a reader did not get the stream")) return;
        report.compare("/audio/ stream to " + std::to_string(readers) +
                           " concurrent readers (nginx serving the bytes as a file as peer; ratio ours / peer)",
                       ours / 1e6, peer / 1e6, "MB/s", ours / peer, bench::atLeast(kEndpointTarget));
    }
    server.stop();
}

// The chain: a sender whose blocks pass two tagging stages into a sink
// that counts and drops them.
class Counter : public qzf::Receiver<Oxad::Chunk> {
public:
    ~Counter() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Oxad::Chunk chunk) override {
        qzf::tagData(chunk, 1, &kStageA);
        qzf::tagData(chunk, 1, &kStageB);
        bytes += chunk.data ? chunk.data->size : 0;
    }
    void onEos() override {}
    void onError(std::exception_ptr) override {}
    uint64_t bytes = 0;

private:
    static const char kTag, kStageA, kStageB;
};
const char Counter::kTag = 0, Counter::kStageA = 0, Counter::kStageB = 0;

class Producer : public qzf::Sender<Oxad::Chunk> {
public:
    int cid() const override { return 1; }
    void run() {
        std::vector<uint8_t> bytes(kChainBlockBytes, 7);
        for (int i = 0; i < kChainBlocks; ++i) {
            push(Oxad::Chunk(Oxad::Chunk::copyOf(bytes.data(), kChainBlockBytes), Oxad::Chunk::kNoTimestamp, false,
                             Oxad::OutputAudioFormat(), false, nullptr));
        }
    }
};

double chainSeconds(uint64_t *counted) {
    auto producer = std::make_shared<Producer>();
    auto counter = qzf::connect(producer, std::make_shared<Counter>());
    const double seconds = bench::timed(bench::wallSeconds, [&] { producer->run(); });
    *counted = counter->bytes;
    return seconds;
}

// The least hooks: each creation and deletion goes as one cache line to a
// reader thread through a single-producer ring of the manager's queue size.
class LeastRingObserver : public Oxad::Chunk::Data::Observer {
public:
    LeastRingObserver() : mReader([this] { read(); }) {}
    ~LeastRingObserver() override { finish(); }
    // Lets the reader take what is left and end.
    void finish() {
        mStop = true;
        if (mReader.joinable()) mReader.join();
    }
    void onAudioDataCreate(Oxad::Chunk::Data *data) override { push(data, data->size); }
    void onAudioDataDelete(Oxad::Chunk::Data *data) override { push(data, 0); }
    uint64_t events() const { return mRead.load(); }
    uint64_t dropped() const { return mDropped; }
    uint64_t checksum() const { return mChecksum; }

private:
    struct alignas(64) Slot {
        const void *data = nullptr;
        uint32_t size = 0;
    };
    static constexpr size_t kSlots = 512;
    void push(const void *data, uint32_t size) {
        const uint64_t head = mHead.load(std::memory_order_relaxed);
        if (head - mTailSeen >= kSlots) {
            mTailSeen = mTail.load(std::memory_order_acquire);
            if (head - mTailSeen >= kSlots) {
                ++mDropped;
                return;
            }
        }
        mSlots[head % kSlots] = Slot{data, size};
        mHead.store(head + 1, std::memory_order_release);
    }
    void read() {
        uint64_t tail = 0;
        while (!mStop.load(std::memory_order_relaxed) || tail != mHead.load(std::memory_order_acquire)) {
            const uint64_t head = mHead.load(std::memory_order_acquire);
            if (head == tail) {
                std::this_thread::yield();
                continue;
            }
            for (; tail != head; ++tail) mChecksum += mSlots[tail % kSlots].size;
            mTail.store(tail, std::memory_order_release);
            mRead.store(tail, std::memory_order_relaxed);
        }
    }
    Slot mSlots[kSlots];
    alignas(64) std::atomic<uint64_t> mHead{0};
    uint64_t mTailSeen = 0;  // the producer's last look at the tail
    uint64_t mDropped = 0;
    alignas(64) std::atomic<uint64_t> mTail{0};
    std::atomic<uint64_t> mRead{0};
    uint64_t mChecksum = 0;
    std::atomic<bool> mStop{false};
    std::thread mReader;
};

void accounting(bench::Report &report, Oxad::test::TestOSInterface &os) {
    Oxad::AudioPipelineManager manager(1024, 0);
    uint64_t on = 0, off = 0, least = 0;
    uint64_t leastEvents = 0, leastDropped = 0;
    bool leastSummed = true;
    double bestOn = 0, bestOff = 0, bestLeast = 0;
    const auto best = [](double &kept, double seconds) { kept = kept == 0 ? seconds : std::min(kept, seconds); };
    // The three sides in turn, the one that goes first changing every round.
    for (int round = 0; round < kChainRounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            switch ((round + turn) % 3) {
                case 0:
                    manager.run();
                    best(bestOn, chainSeconds(&on));
                    manager.stop();
                    break;
                case 1:
                    best(bestOff, chainSeconds(&off));
                    break;
                default: {
                    double seconds = 0;
                    {
                        LeastRingObserver ring;
                        Oxad::Chunk::Data::installObserver(&ring);
                        seconds = chainSeconds(&least);
                        Oxad::Chunk::Data::removeObserver(&ring);
                        ring.finish();
                        leastEvents = ring.events() + ring.dropped();
                        leastDropped += ring.dropped();
                        leastSummed = leastSummed && (ring.dropped() > 0 || ring.checksum() == least);
                    }
                    best(bestLeast, seconds);
                }
            }
        }
    }
    const uint64_t expected = uint64_t(kChainBlocks) * kChainBlockBytes;
    if (!report.expect(on == off && on == expected && least == expected, "the chains counted apart")) return;
    if (!report.expect(leastEvents == uint64_t(kChainBlocks) * 2 && leastSummed,
                       "the least ring did not see one creation and one deletion a block"))
        return;
    const double bytes = double(expected);
    const double hooksOn = bytes / bestOn, hooksOff = bytes / bestOff, leastHooks = bytes / bestLeast;
    const bool met =
        report.compare("chain of 4 KiB blocks with the accounting hooks on (hooks off as peer; ratio ours / peer)",
                       hooksOn / 1e6, hooksOff / 1e6, "MB/s", hooksOn / hooksOff, bench::atLeast(kHooksTarget));
    if (met) return;
    const size_t discarded = os.countLogged("event queue full");
    char text[512];
    std::snprintf(text, sizeof text,
                  "each block's creation and deletion cross to another thread, a cache line each, which the chain "
                  "without hooks never does: the least ring of the same size between the same threads carries "
                  "%.0f MB/s (%.3g of hooks off; %llu of its events found it full), ours %.3g of it; %zu of "
                  "%llu events found the 512-event queue full and were dropped, each with its own log line",
                  leastHooks / 1e6, leastHooks / hooksOff, static_cast<unsigned long long>(leastDropped),
                  hooksOn / leastHooks, discarded,
                  static_cast<unsigned long long>(uint64_t(kChainRounds) * kChainBlocks * 2));
    report.reason(text);
}

}  // namespace

int main() {
    char folder[] = "/tmp/oxa-audiohttp-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    if (!getenv("PORT_ROOT")) setenv("PORT_ROOT", folder, 1);
    bench::Report report;
    {
        Oxad::test::EngineRuntime runtime(false);
        auto clusters = std::make_shared<Oxad::test::TestClusters>();
        clusters->local = std::make_shared<Oxad::Device>("bench-speaker");
        clusters->local->address(INADDR_LOOPBACK);
        Oxad::Vp::set<Oxad::DeviceClusterManager>(Oxad::Vp::mdcm, clusters);
        endpoint(report, folder);
        accounting(report, runtime.os());
        Oxad::Vp::set<Oxad::DeviceClusterManager>(Oxad::Vp::mdcm, nullptr);
    }
    system((std::string("rm -rf ") + folder).c_str());
    return report.exitCode();
}
