/* CPU per packet of the audio data plane's two chains, beside a bare loop
 * that does the same work with nothing around it, in one run.
 *
 * Payloads: 20 ms Opus frames of 120-320 bytes. The sending chain is the
 * RTP serializer, the scatter sink (transmit index, AES-128-GCM, parity
 * packets, interleaving) and the UDP sink (slack check, pacing, send, path
 * MTU), on loopback to the receiving chain: the data-plane source, the
 * stream's fetcher, the packet statistics, the jitter buffer and the
 * deserializer (decryption), whose output is checked byte for byte against
 * the payloads sent. CPU is each chain's threads' own CPU clock (the pushing
 * thread and the UDP sink's worker; the source's receive thread), divided by
 * the payloads. The frames carry no media position, so the UDP sink does not
 * pace them: its 10 ms pacing sleeps (and their wake-ups) are not counted;
 * the frames go in batches of 20 so that the receiving socket never
 * overflows.
 *
 * The floor, on the same payloads and key and in the same batches: seal
 * with OpenSSL's AES-128-GCM (the same 32-byte header as additional data)
 * and sendto on one thread, recvfrom and open on another that waits for
 * each datagram as the source's thread does, the opened payloads checked
 * equal.
 *
 * The side that goes first changes every round; medians of the rounds.
 * Targets: each chain at most 3x the bare loop's CPU per packet (sending
 * against seal + sendto, receiving against recvfrom + open).
 *
 * Runs on its own temporary device root when PORT_ROOT is not set. */
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "oxad/AudioFetcher.h"
#include "oxad/DeviceCluster.h"
#include "oxad/PacketStats.h"
#include "oxad/RTPDeserializerDataSink.h"
#include "oxad/RTPJitterBuffer.h"
#include "oxad/RTPPacket.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/RTPSerializerDataSink.h"
#include "oxad/UDPDataSink.h"
#include "oxad/UDPDataSource.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"

namespace {

using namespace Oxad;
using Bytes = std::vector<uint8_t>;

constexpr int kPayloads = 3000;
constexpr uint64_t kSamplesPerFrame = 960;
constexpr uint32_t kSsrc = 0x0dd0beef;
constexpr double kTarget = 3.0;
constexpr int kRounds = 5;
constexpr int kBatch = 20;
// Frames the interleaver and the jitter buffer may hold back.
constexpr size_t kInFlight = 12;

uint64_t splitmix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::vector<Bytes> makePayloads() {
    std::vector<Bytes> payloads;
    for (int i = 0; i < kPayloads; ++i) {
        uint64_t s = splitmix(uint64_t(i) + 77);
        Bytes b(120 + s % 201);
        for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t(splitmix(s + k));
        payloads.push_back(std::move(b));
    }
    return payloads;
}

int64_t cpuNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The CPU clock of another thread of this process, by its kernel id.
clockid_t threadClock(pid_t tid) { return clockid_t((~unsigned(tid) << 3) | 6); }

pid_t threadNamed(const std::string &name) {
    DIR *dir = opendir("/proc/self/task");
    pid_t found = 0;
    while (dirent *e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) found = pid_t(std::atoi(e->d_name));
    }
    if (dir) closedir(dir);
    return found;
}

int udpSocket(int *port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
    *port = ntohs(a.sin_port);
    return fd;
}

struct Figures {
    double sendNs = 0;
    double receiveNs = 0;
    bool equal = false;
};

struct Bare {
    const std::vector<unsigned char> &key;
    const std::vector<unsigned char> &iv;

    // The nonce of the packets: the IV with SSRC and sequence laid in.
    void nonceOf(size_t i, uint8_t nonce[12]) const {
        std::memcpy(nonce, iv.data(), 12);
        for (int b = 0; b < 4; ++b) nonce[2 + b] ^= uint8_t(kSsrc >> (8 * b));
        nonce[10] ^= uint8_t(i);
        nonce[11] ^= uint8_t(i >> 8);
    }
};

// Seal + sendto on one thread and recvfrom + open on another, in the same
// batches as the chains, with the packets' 32-byte headers as additional
// data and the same nonce rule.
Figures bareLoop(const std::vector<Bytes> &payloads, const CryptoKeyData &keyData) {
    int port = 0;
    const int in = udpSocket(&port);
    const int out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    const std::vector<unsigned char> key = keyData.key();
    const std::vector<unsigned char> iv = keyData.iv();
    const Bare bare{key, iv};
    std::atomic<size_t> opened{0};
    std::atomic<bool> equal{true};
    int64_t receiveCpu = 0;
    std::thread receiver([&] {
        EVP_CIPHER_CTX *open = EVP_CIPHER_CTX_new();
        std::vector<uint8_t> received(2048);
        std::vector<uint8_t> plain(2048);
        const int64_t t0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        for (size_t i = 0; i < payloads.size(); ++i) {
            const ssize_t got = recvfrom(in, received.data(), received.size(), 0, nullptr, nullptr);
            const size_t body = size_t(got) - 32 - 16;
            uint8_t nonce[12];
            bare.nonceOf(i, nonce);
            int n = 0;
            EVP_DecryptInit_ex(open, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
            EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
            EVP_DecryptInit_ex(open, nullptr, nullptr, key.data(), nonce);
            EVP_DecryptUpdate(open, nullptr, &n, received.data(), 32);
            EVP_DecryptUpdate(open, plain.data(), &n, received.data() + 32, int(body));
            EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, received.data() + 32 + body);
            const bool ok = EVP_DecryptFinal_ex(open, plain.data() + n, &n) == 1;
            if (!ok || body != payloads[i].size() || std::memcmp(plain.data(), payloads[i].data(), body) != 0) {
                equal = false;
            }
            ++opened;
        }
        receiveCpu = cpuNs(CLOCK_THREAD_CPUTIME_ID) - t0;
        EVP_CIPHER_CTX_free(open);
    });
    EVP_CIPHER_CTX *seal = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> datagram(2048);
    int64_t sendCpu = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (i % kBatch == 0) {
            while (opened + kInFlight < i) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const Bytes &p = payloads[i];
        const int64_t t0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        uint8_t header[32] = {0x90, 0};
        header[2] = uint8_t(i >> 8);
        header[3] = uint8_t(i);
        for (int b = 0; b < 4; ++b) header[8 + b] = uint8_t(kSsrc >> (24 - 8 * b));
        uint8_t nonce[12];
        bare.nonceOf(i, nonce);
        int n = 0;
        EVP_EncryptInit_ex(seal, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_EncryptInit_ex(seal, nullptr, nullptr, key.data(), nonce);
        EVP_EncryptUpdate(seal, nullptr, &n, header, 32);
        std::memcpy(datagram.data(), header, 32);
        EVP_EncryptUpdate(seal, datagram.data() + 32, &n, p.data(), int(p.size()));
        EVP_EncryptFinal_ex(seal, datagram.data() + 32 + n, &n);
        EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, datagram.data() + 32 + p.size());
        sendto(out, datagram.data(), 32 + p.size() + 16, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        sendCpu += cpuNs(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    receiver.join();
    EVP_CIPHER_CTX_free(seal);
    close(in);
    close(out);
    Figures f;
    f.equal = equal;
    f.sendNs = double(sendCpu) / double(payloads.size());
    f.receiveNs = double(receiveCpu) / double(payloads.size());
    return f;
}

// Compares what the receiving chain hands on with the payloads; remembers
// the thread it runs on (the source's receive thread).
class Check : public qzf::Receiver<Chunk> {
public:
    explicit Check(const std::vector<Bytes> &payloads) : mPayloads(payloads) {}
    ~Check() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk chunk) override {
        mThread = pid_t(syscall(SYS_gettid));
        const size_t i = mCount;
        const bool same = i < mPayloads.size() && chunk.data && chunk.data->size == mPayloads[i].size() &&
                          std::memcmp(chunk.data->buffer, mPayloads[i].data(), mPayloads[i].size()) == 0 &&
                          uint64_t(chunk.timestamp) == (i + 1) * kSamplesPerFrame;
        if (!same) mEqual = false;
        ++mCount;
    }
    void onEos() override {}
    void onError(std::exception_ptr) override { mEqual = false; }
    std::atomic<size_t> mCount{0};
    std::atomic<bool> mEqual{true};
    std::atomic<pid_t> mThread{0};

private:
    static constexpr char kTag = 0;
    const std::vector<Bytes> &mPayloads;
};

class Clusters : public DeviceClusterManager {
public:
    std::shared_ptr<Device> localDevice() override { return local; }
    std::shared_ptr<Device> local = std::make_shared<LocalDevice>("bench");
};

Figures chains(const std::vector<Bytes> &payloads, test::TestOSInterface &os) {
    auto clusters = std::make_shared<Clusters>();
    clusters->local->dataPlanePort(0);
    Vp::set<DeviceClusterManager>(Vp::mdcm, clusters);
    test::TestPipeline::Settings settings;
    settings.current = test::TestPipeline::key(1, 0);
    settings.next = test::TestPipeline::key(2, 1);
    settings.playAtNs = os.currentCommonTimeNs() + 600000000000LL;
    auto sender = test::TestPipeline::create(settings);
    settings.id = 2;
    settings.streamId = kSsrc;
    auto receiver = test::TestPipeline::create(settings);

    // Receiving chain on a data-plane source of its own.
    auto source = std::make_shared<UDPDataSource>(0);
    auto fetcher = std::make_shared<UDPDataFetcher>(source, kSsrc, receiver->fork0(), "OXASP");
    qzf::connect(source, fetcher);
    auto stats = qzf::connect(fetcher, std::make_shared<PacketStatsDataSink>(receiver->fork0(), true, 50));
    auto buffer = qzf::connect(stats, std::make_shared<RTPJitterBuffer>(receiver->fork0(), RTPPayloadFormat::Opus, 0,
                                                                        0, RTPJitterBuffer::kMusicSlots, kSsrc));
    auto deserializer =
        qzf::connect(buffer, std::make_shared<RTPDeserializerDataSink>(RTPPayloadFormat::Opus, receiver->fork0()));
    auto check = qzf::connect(deserializer, std::make_shared<Check>(payloads));
    fetcher->start(0);

    // Sending chain towards it.
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto serializer = qzf::connect(
        head, std::make_shared<RTPSerializerDataSink>(RTPPayloadFormat::Opus, kSsrc, 0, sender->fork0()));
    auto scatter = serializer | RTPScatter{sender->fork0(), 3, 3, 2};
    std::atomic<bool> sent{false};
    auto sink = qzf::connect(scatter, std::make_shared<UDPDataSink>(sender->fork0(), "bench", "127.0.0.1",
                                                                    std::to_string(source->boundPort()), nullptr,
                                                                    nullptr, [&] { sent = true; }));
    const pid_t sinkThread = threadNamed("UDPDataSink");
    const int64_t sinkCpu0 = cpuNs(threadClock(sinkThread));
    int64_t pushCpu = 0;
    for (int i = 0; i < int(payloads.size()); ++i) {
        // Frames without a format carry no media position, so the sink does
        // not pace: no sleeps between datagrams. Batches keep the receiving
        // socket from overflowing.
        if (i % kBatch == 0) {
            while (check->mCount + kInFlight < size_t(i)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Chunk frame(Chunk::copyOf(payloads[i].data(), uint32_t(payloads[i].size())),
                    int64_t((i + 1) * kSamplesPerFrame), false, OutputAudioFormat(), false, nullptr);
        const int64_t t0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        head->push(std::move(frame));
        pushCpu += cpuNs(CLOCK_THREAD_CPUTIME_ID) - t0;
    }
    const int64_t t0 = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    head->pushEos();
    pushCpu += cpuNs(CLOCK_THREAD_CPUTIME_ID) - t0;
    while (!sent || check->mCount < payloads.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t sinkCpu = cpuNs(threadClock(sinkThread)) - sinkCpu0;
    const int64_t receiveCpu = cpuNs(threadClock(check->mThread));

    Figures f;
    f.sendNs = double(pushCpu + sinkCpu) / double(payloads.size());
    // The receive thread started with the source: all of its CPU is the
    // chain's.
    f.receiveNs = double(receiveCpu) / double(payloads.size());
    f.equal = check->mEqual && check->mCount == payloads.size();
    head->removeReceiver(serializer.get());
    source->stop();
    Vp::set<DeviceClusterManager>(Vp::mdcm, nullptr);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    if (!getenv("PORT_ROOT")) {
        static char folder[] = "/tmp/oxa-dataplane-bench-XXXXXX";
        if (mkdtemp(folder)) setenv("PORT_ROOT", folder, 1);
    }
    test::EngineRuntime runtime;
    const std::vector<Bytes> payloads = makePayloads();
    const CryptoKeyData key = test::TestPipeline::key(1, 0);
    std::vector<double> chainSend, chainReceive, bareSend, bareReceive;
    bool chainsEqual = true;
    bool bareEqual = true;
    // The side that goes first changes every round.
    for (int round = 0; round < kRounds; ++round) {
        Figures bare, chain;
        if (round % 2 == 0) {
            bare = bareLoop(payloads, key);
            chain = chains(payloads, runtime.os());
        } else {
            chain = chains(payloads, runtime.os());
            bare = bareLoop(payloads, key);
        }
        chainsEqual = chainsEqual && chain.equal;
        bareEqual = bareEqual && bare.equal;
        bareSend.push_back(bare.sendNs);
        bareReceive.push_back(bare.receiveNs);
        chainSend.push_back(chain.sendNs);
        chainReceive.push_back(chain.receiveNs);
    }
    const double cs = median(chainSend), cr = median(chainReceive), bs = median(bareSend), br = median(bareReceive);
    std::printf("dataplane: %d Opus payloads of 20 ms (120-320 bytes) on loopback, median of %d rounds\n", kPayloads,
                kRounds);
    bench::Report report;
    std::printf("  outputs equal to the payloads: chains %s, bare loop %s\n", chainsEqual ? "yes" : "NO",
                bareEqual ? "yes" : "NO");
    if (report.expect(chainsEqual && bareEqual, "an output differs from the payloads sent")) {
        report.compare("sending chain (serializer, scatter, UDP sink) vs bare seal (AES-128-GCM) + sendto", cs / 1e3,
                       bs / 1e3, "us CPU/packet", cs / bs, bench::atMost(kTarget));
        report.compare("receiving chain (source to deserializer) vs bare recvfrom + open (AES-128-GCM)", cr / 1e3,
                       br / 1e3, "us CPU/packet", cr / br, bench::atMost(kTarget));
    }
    return report.exitCode();
}
