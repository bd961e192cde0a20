// Datagrams on the data plane are outside input: whatever arrives, the
// packet readers stay inside the bytes, and the receiving chain (packet
// statistics, jitter buffer, deserializer) neither crashes nor lets the
// jitter buffer hand on anything but one chunk per sequence number, in
// order until it closes. The input is a list of records, each raw bytes, a well-formed
// sealed packet built from the input's fields, or a parity packet of the
// last two built (possibly damaged).
#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <list>
#include <memory>
#include <vector>

#include "oxad/PacketStats.h"
#include "oxad/RTPDeserializerDataSink.h"
#include "oxad/RTPJitterBuffer.h"
#include "oxad/RTPPacket.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/testing/TestOSInterface.h"
#include "oxad/testing/TestPipeline.h"
#include "port/testing/temp_root.h"

namespace {

using namespace Oxad;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kSsrc = 0x01020304;
constexpr uint16_t kFirst = 100;
constexpr uint16_t kSlots = 10;

// Checks what leaves the jitter buffer: one chunk a sequence number.
class InOrder : public qzf::SyncFilter<Chunk, Chunk> {
public:
    ~InOrder() override { disconnectAll(); }
    const void *typeId() const override { return &kTag; }
    // Closing (asked for, or after too long a silence that bogus timestamps
    // can make up) gives up missing packets without empty chunks.
    void watch(std::shared_ptr<RTPJitterBuffer> buffer) { mBuffer = std::move(buffer); }

protected:
    void process(Chunk chunk) override {
        if (mBuffer && mBuffer->closed()) mEnded = true;
        if (!mEnded && !chunk.empty() &&
            RTPPacket::sequenceNumber(chunk.data->buffer, chunk.data->size) != mExpected) {
            abort();
        }
        ++mExpected;
        push(std::move(chunk));
    }
    void eos() override {
        mEnded = true;
        pushEos();
    }

private:
    static constexpr char kTag = 0;
    std::shared_ptr<RTPJitterBuffer> mBuffer;
    uint16_t mExpected = kFirst;
    bool mEnded = false;
};

class Drain : public qzf::Receiver<Chunk> {
public:
    ~Drain() override { leaveSenders(); }
    const void *typeId() const override { return &kTag; }
    void onData(Chunk) override {}
    void onEos() override {}
    void onError(std::exception_ptr) override {}

private:
    static constexpr char kTag = 0;
};

struct Harness {
    Harness() {
        if (!getenv("PORT_ROOT")) {
            static const auto *scratch = new port::testing::TempRoot("oxa-receive-fuzz-");  // never destroyed: removed at exit
            (void)scratch;
        }
        runtime = std::make_unique<test::EngineRuntime>(false);
        test::TestPipeline::Settings settings;
        settings.client = ClientId::LineIn;
        settings.current = test::TestPipeline::key(1, 0);
        settings.next = test::TestPipeline::key(2, 1);
        pipeline = test::TestPipeline::create(settings);
        pipeline->play(runtime->os().currentCommonTimeNs() + 1000000000LL);
    }
    std::unique_ptr<test::EngineRuntime> runtime;
    std::shared_ptr<test::TestPipeline> pipeline;
};

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : mData(data), mSize(size) {}
    bool done() const { return mAt >= mSize; }
    uint8_t byte() { return mAt < mSize ? mData[mAt++] : 0; }
    Bytes bytes(size_t n) {
        Bytes out;
        while (n-- > 0 && mAt < mSize) out.push_back(mData[mAt++]);
        return out;
    }

private:
    const uint8_t *mData;
    size_t mSize;
    size_t mAt = 0;
};

// The raw readers and a view of any bytes stay inside them.
void readRaw(const Bytes &b) {
    const uint32_t n = uint32_t(b.size());
    const uint8_t *p = b.empty() ? nullptr : b.data();
    if (n > 0) {
        RTPPacket::headerSize(p, n);
        RTPPacket::sequenceNumber(p, n);
        RTPPacket::timestamp(p, n);
        RTPPacket::ssrcIdentifier(p, n);
    }
    if (auto view = RTPPacket::copy(p, n, true)) {
        view->getSendTimestamp();
        view->transmitIndex();
        if (view->headerSize() + view->payloadSize() + RTPPacket::kTagSize != view->size()) abort();
        view->decryptAES_GCM(test::TestPipeline::key(1, 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness *harness = new Harness();  // serves for the whole run
    harness->runtime->os().clearLogs();
    harness->runtime->os().clearMetrics();
    Reader in(data, size);
    const RTPPayloadFormat format = (in.byte() & 1) ? RTPPayloadFormat::EAC3 : RTPPayloadFormat::Opus;
    auto fork = harness->pipeline->fork0();
    auto head = std::make_shared<qzf::Sender<Chunk>>();
    auto stats = qzf::connect(head, std::make_shared<PacketStatsDataSink>(fork, true, 8));
    auto buffer = qzf::connect(stats, std::make_shared<RTPJitterBuffer>(fork, format, kFirst, 0, kSlots, kSsrc));
    auto order = qzf::connect(buffer, std::make_shared<InOrder>());
    order->watch(buffer);
    auto deserializer = qzf::connect(order, std::make_shared<RTPDeserializerDataSink>(format, fork));
    auto drain = qzf::connect(deserializer, std::make_shared<Drain>());
    std::list<Chunk> built;
    const CryptoKeyData key = test::TestPipeline::key(1, 0);
    for (int records = 0; !in.done() && records < 200; ++records) {
        const uint8_t kind = in.byte();
        Bytes datagram;
        if (kind % 3 == 0) {
            datagram = in.bytes(in.byte());
            readRaw(datagram);
        } else if (kind % 3 == 1) {
            const uint16_t sequence = uint16_t(kFirst + in.byte() % 40);
            Bytes payload = in.bytes(in.byte() % 64);
            if (format == RTPPayloadFormat::EAC3 && payload.size() >= 2) payload[0] |= 1;
            iovec part{payload.data(), payload.size()};
            auto packet = RTPPacket::build(kind & 8, sequence, 960ull * (sequence - kFirst + 1), 0, kSsrc, &part, 1,
                                           RTPPacket::kExtensionWords);
            packet->transmitIndex(in.byte());
            packet->encryptAES_GCM(key);
            packet->serialize(datagram);
            if (kind & 16) datagram[in.byte() % datagram.size()] ^= in.byte() | 1;
            built.push_back(Chunk(Chunk::copyOf(datagram.data(), uint32_t(datagram.size())), -1, false,
                                  OutputAudioFormat(), false, nullptr));
            if (built.size() > 2) built.pop_front();
        } else if (!built.empty()) {
            std::shared_ptr<Chunk::Data> parity = RTPRecoveryUtil::recoveryPacket(built);
            datagram.assign(parity->buffer, parity->buffer + parity->size);
            if (kind & 16) datagram[in.byte() % datagram.size()] ^= in.byte() | 1;
            RTPRecoveryUtil::recoverFrom(Chunk::copyOf(datagram.data(), uint32_t(datagram.size())),
                                         {built.front().data});
        }
        // A sequence number far ahead makes the buffer give up every one
        // before it (the unit tests cover that); here they stay near the
        // window, so that an input stays cheap.
        if (datagram.size() >= 4) {
            const uint16_t s = uint16_t(datagram[2] << 8 | datagram[3]);
            const uint16_t near = uint16_t(kFirst + (s % 64));
            datagram[2] = uint8_t(near >> 8);
            datagram[3] = uint8_t(near);
        }
        head->push(Chunk(Chunk::copyOf(datagram.data(), uint32_t(datagram.size())), -1, false, OutputAudioFormat(),
                         false, nullptr));
    }
    head->pushEos();
    head->removeReceiver(stats.get());
    order->watch(nullptr);
    return 0;
}
