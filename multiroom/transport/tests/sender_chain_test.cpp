/*
 * Checks the sending half of the RTP transport by pushing chunks in at the head of a small chain
 * and reading what a Recorder collects at its end. The serializer tests turn frames into numbered,
 * timestamped packets and fragment the E-AC-3 ones. The scatter tests feed in ready-made packets
 * and look at interleaving, parity, sealing and key rotation; there some packets leave only once
 * the end of stream is pushed, so the tests push it before judging the full output. The last tests
 * call the recovery functions directly, without a chain.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TransportTestSupport.h"
#include "oxad/RTPScatterDataSink.h"
#include "oxad/RTPSerializerDataSink.h"

namespace Oxad {
namespace {

using namespace test;
using Event = Recorder::Event;

// Skips events that are not data, such as the end of stream. Each data chunk must carry a buffer,
// because its pointer is followed without a check.
std::vector<std::shared_ptr<RTPPacket>> packetsOf(const Recorder &recorder) {
    std::vector<std::shared_ptr<RTPPacket>> out;
    for (const Event &e : recorder.events()) {
        if (e.kind == Event::Data) out.push_back(RTPPacket::copy(e.chunk.data->buffer, e.chunk.data->size, false));
    }
    return out;
}

// The fill argument is the low byte of the size, so a test can rebuild the expected content from
// the size alone. Size 0 gives a frame without content.
Chunk frame(size_t size, int64_t timestamp) {
    Chunk chunk = chunkOf(filled(size, uint8_t(size)), timestamp);
    chunk.hasFormat = true;
    chunk.format.sampleRate = 48000;
    return chunk;
}

class SerializerTest : public ::testing::Test {
protected:
    // Sets the MTU before the serializer exists. A further call replaces head and serializer, so
    // numbering starts again at `first`, while the pipeline and its logs stay the same.
    std::shared_ptr<Recorder> chain(RTPPayloadFormat format, unsigned mtu, uint16_t first = 100) {
        fixture.pipeline->MTU(0, mtu);
        head = std::make_shared<qzf::Sender<Chunk>>();
        serializer = qzf::connect(head, std::make_shared<RTPSerializerDataSink>(format, kStreamSsrc, first, fixture.fork));
        return qzf::connect(serializer, std::make_shared<Recorder>());
    }
    // Declared first and therefore destroyed last, after the members below that were built on its
    // fork.
    PipelineFixture fixture;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<RTPSerializerDataSink> serializer;
};

TEST_F(SerializerTest, OpusFramesBecomeOnePacketEach) {
    auto out = chain(RTPPayloadFormat::Opus, 200);
    fixture.os().setLocalClock(123456789, 0.0);
    // With the clocks held, the send time stamped during the push still equals the common time
    // read in the assertion further down.
    fixture.os().holdClocks();
    head->push(frame(300, 960));
    auto packets = packetsOf(*out);
    ASSERT_EQ(packets.size(), 1u);
    // 300 bytes of payload plus 48 around it. The MTU of 200 does not split an Opus frame.
    EXPECT_EQ(packets[0]->size(), 348u);
    EXPECT_EQ(packets[0]->payloadSize(), 300u);
    EXPECT_TRUE(packets[0]->marker());
    EXPECT_EQ(packets[0]->sequenceNumber(), 100);
    EXPECT_EQ(packets[0]->timestamp(), 960u);
    EXPECT_EQ(packets[0]->ssrcIdentifier(), kStreamSsrc);
    EXPECT_EQ(packets[0]->getSendTimestamp(), fixture.os().currentCommonTimeNs());
    EXPECT_EQ(out->events()[0].chunk.format.sampleRate, 48000u) << "the frame's format is carried";
    EXPECT_EQ(serializer->overhead(), 128u);
}

// E-AC-3 frames are cut to the MTU less 130 bytes of overhead.
TEST_F(SerializerTest, EAC3FramesAreFragmentedToTheMtu) {
    struct Case {
        unsigned mtu;
        size_t frame;
        std::vector<uint32_t> payloads;  // with the two-byte fragment header
        Bytes header;
    };
    // Row one: 1000 - 130 leaves 870 bytes, so 1536 needs two fragments of 768, or 770 with the
    // header. Row two fits exactly and stays whole. Row three: 500 bytes of room make three
    // fragments of 1001, cut as 334, 334 and 333. Row four leaves no room at all, and the frame
    // goes out whole. The header holds 1 and the fragment count when the frame was split,
    // otherwise 0 and 1.
    const Case cases[] = {
        {1000, 1536, {770, 770}, {1, 2}},
        {1000, 870, {872}, {0, 1}},
        {630, 1001, {336, 336, 335}, {1, 3}},
        {130, 1536, {1538}, {0, 1}},
    };
    for (const Case &c : cases) {
        auto out = chain(RTPPayloadFormat::EAC3, c.mtu);
        head->push(frame(c.frame, 1536));
        auto packets = packetsOf(*out);
        ASSERT_EQ(packets.size(), c.payloads.size()) << c.mtu << "/" << c.frame;
        Bytes joined;
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i]->payloadSize(), c.payloads[i]);
            EXPECT_EQ(Bytes(packets[i]->payload(), packets[i]->payload() + 2), c.header);
            EXPECT_EQ(packets[i]->marker(), i + 1 == packets.size());
            EXPECT_EQ(packets[i]->sequenceNumber(), 100 + i);
            EXPECT_EQ(packets[i]->timestamp(), 1536u);
            // The clocks run freely here, so equal send times mean that the fragments of a frame
            // share one stamp.
            EXPECT_EQ(packets[i]->getSendTimestamp(), packets[0]->getSendTimestamp());
            joined.insert(joined.end(), packets[i]->payload() + 2, packets[i]->payload() + packets[i]->payloadSize());
        }
        EXPECT_EQ(joined, filled(c.frame, uint8_t(c.frame)));
    }
    EXPECT_TRUE(fixture.os().logged("MTU is too small (130), expected more than 130", 2));
    EXPECT_EQ(serializer->overhead(), 130u);
}

TEST_F(SerializerTest, SequenceWrapsAndMissingTimestampsBecomeZero) {
    auto out = chain(RTPPayloadFormat::Opus, 1400, 65535);
    head->push(frame(10, 960));
    head->push(frame(10, Chunk::kNoTimestamp));
    head->push(frame(0, 2880));  // nothing to send
    auto packets = packetsOf(*out);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->sequenceNumber(), 65535);
    EXPECT_EQ(packets[1]->sequenceNumber(), 0);
    EXPECT_EQ(packets[1]->timestamp(), 0u);
    EXPECT_TRUE(fixture.os().logged("Chunk is missing timestamp, filling in 0s", 2));
    // Start values that differ from all three expected results, so an output left unwritten would
    // fail.
    uint64_t previous = 1;
    uint64_t playAt = 1;
    uint16_t sequence = 1;
    serializer->mediaPlayAtTimestamp(777);
    serializer->getStreamPacket(&previous, &playAt, &sequence);
    // Neither the 0 filled in for the missing timestamp nor the 2880 of the empty frame is
    // reported.
    EXPECT_EQ(previous, 960u);
    EXPECT_EQ(playAt, 777u);
    EXPECT_EQ(sequence, 0);
}

TEST_F(SerializerTest, EndOfStreamTellsTheForkOnce) {
    auto out = chain(RTPPayloadFormat::Opus, 1400, 40);
    head->push(frame(10, 960));
    head->push(frame(10, 1920));
    head->pushEos();
    EXPECT_EQ(out->timeline().back(), -2);
    // Detaches and releases the serializer before counting, so that its teardown is covered too:
    // there must still be just one termination, carrying the number and timestamp of the last
    // packet.
    head->removeReceiver(serializer.get());
    out.reset();
    serializer.reset();
    const auto terminations = fixture.pipeline->terminations();
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0].timestamp, 1920u);
    EXPECT_EQ(terminations[0].ssrc, kStreamSsrc);
    EXPECT_EQ(terminations[0].sequenceNumber, 41);
    EXPECT_TRUE(fixture.os().logged("Already sent end of stream informaiton", 3));
}

class ScatterTest : public ::testing::Test {
protected:
    void SetUp() override {
        head = std::make_shared<qzf::Sender<Chunk>>();
        // Three by three interleaving with two data packets to a parity group, as the expected
        // orders below show.
        scatter = qzf::connect(head, std::make_shared<RTPScatterDataSink>(fixture.fork, 3, 3, 2));
        out = qzf::connect(scatter, std::make_shared<Recorder>());
    }
    void send(uint16_t sequence, size_t size = 40) {
        head->push(chunkOf(packetBytes(sequence, 960u * (sequence + 1), filled(size, uint8_t(sequence))), 0));
    }
    // (sequence, parity?, transmit index) of each packet out so far.
    std::vector<std::tuple<int, bool, uint32_t>> wire() {
        // A parity packet is recognised by its SSRC, the bitwise complement of the stream's.
        std::vector<std::tuple<int, bool, uint32_t>> w;
        for (const auto &p : packetsOf(*out)) {
            w.emplace_back(p->sequenceNumber(), p->ssrcIdentifier() == ~kStreamSsrc, p->transmitIndex());
        }
        return w;
    }
    PipelineFixture fixture;
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<RTPScatterDataSink> scatter;
    std::shared_ptr<Recorder> out;
};

TEST_F(ScatterTest, InterleavesThreeByThreeWithParityPackets) {
    for (uint16_t s = 0; s < 6; ++s) send(s);
    using W = std::vector<std::tuple<int, bool, uint32_t>>;
    // The rows are (0, 1, parity), (2, 3, parity) and (4, 5, parity), but they are sent column by
    // column. The transmit index is column * 3 + row, so packet 3 in column 1, row 1 gets 4.
    // Packet 5 is still held back at this point.
    EXPECT_EQ(wire(), (W{{0, false, 0}, {2, false, 1}, {4, false, 2}, {1, false, 3}, {3, false, 4}}));
    head->pushEos();
    // A parity packet takes the sequence number of the last data packet in its group.
    EXPECT_EQ(wire(), (W{{0, false, 0}, {2, false, 1}, {4, false, 2}, {1, false, 3}, {3, false, 4}, {5, false, 5},
                         {1, true, 6}, {3, true, 7}, {5, true, 8}}));
    EXPECT_EQ(out->timeline().back(), -2);
    // Data packets are sealed with the stream key; parity packets are not.
    for (const Event &e : out->events()) {
        if (e.kind != Event::Data) continue;
        auto p = RTPPacket::copy(e.chunk.data->buffer, e.chunk.data->size, true);
        const bool parity = p->ssrcIdentifier() == ~kStreamSsrc;
        EXPECT_EQ(p->decryptAES_GCM(fixture.pipeline->currentCryptoData(0)), !parity) << p->sequenceNumber();
    }
}

TEST_F(ScatterTest, TransmitIndicesGrowByNinePerBlock) {
    // Twelve data packets fill two blocks of six data and three parity packets, giving indices 0
    // to 17. Sorting makes the check independent of the sending order.
    for (uint16_t s = 0; s < 12; ++s) send(s);
    head->pushEos();
    std::vector<uint32_t> indices;
    for (const auto &w : wire()) indices.push_back(std::get<2>(w));
    std::sort(indices.begin(), indices.end());
    for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i);
}

TEST_F(ScatterTest, MisalignedAndNonConsecutiveGroupsGetNoParity) {
    // A pair has to start at an even number. 3 is passed over for that reason, 4 and 7 pair up but
    // are not consecutive, and 8 and 9 form a proper group.
    send(3);
    send(4);
    send(7);
    send(8);
    send(9);
    head->pushEos();
    int parity = 0;
    for (const auto &w : wire()) parity += std::get<1>(w);
    EXPECT_EQ(parity, 1) << "only 8,9";
    EXPECT_TRUE(fixture.os().logged("RTPScatterDataSink:maybeInjectRecoveryPacket:data packet alignment issue,no "
                                    "recovery frame,seqNum=3"));
    EXPECT_TRUE(fixture.os().logged("non-sequential packets,no recovery frame,first=4,last=7"));
}

TEST_F(ScatterTest, EndOfStreamDrainsTheColumnsAndDropsAHalfGroup) {
    for (uint16_t s = 0; s < 4; ++s) send(s);
    using W = std::vector<std::tuple<int, bool, uint32_t>>;
    ASSERT_EQ(wire().size(), 2u);
    head->pushEos();
    W all = wire();
    ASSERT_EQ(all.size(), 6u);
    // The third row was never filled, so its indices 2, 5 and 8 are left out rather than
    // reassigned.
    EXPECT_EQ(W(all.begin() + 2, all.end()), (W{{1, false, 3}, {3, false, 4}, {1, true, 6}, {3, true, 7}}));

    // Builds a new chain by hand on the same fixture. Packet 4 opens a group that is never
    // completed, so it leaves without parity.
    SetUp();
    send(4);
    head->pushEos();
    EXPECT_EQ(wire().size(), 1u);
}

TEST_F(ScatterTest, KeyRotatesAfterTheLastSequenceNumber) {
    // Copies taken before sending, because the rotation changes both keys in the pipeline.
    const CryptoKeyData old = fixture.pipeline->currentCryptoData(0);
    const CryptoKeyData next = fixture.pipeline->nextCryptoData(0);
    send(65534);
    send(65535);
    EXPECT_EQ(fixture.pipeline->currentCryptoData(0), next);
    send(0);
    send(1);
    head->pushEos();
    for (const auto &p : packetsOf(*out)) {
        // Parity packets are not sealed, so no key would open them.
        if (p->ssrcIdentifier() != kStreamSsrc) continue;
        Bytes bytes(p->bytes(), p->bytes() + p->size());
        auto sealed = RTPPacket::copy(bytes.data(), uint32_t(bytes.size()), true);
        EXPECT_TRUE(sealed->decryptAES_GCM(p->sequenceNumber() >= 65534 ? old : next)) << p->sequenceNumber();
    }
    EXPECT_EQ(fixture.pipeline->nextCryptoData(0).index(), 2u) << "a new next key follows";
}

TEST(RecoveryUtilTest, RebuildsTheMissingPacketExactly) {
    const Bytes big = packetBytes(10, 1, filled(52, 9));    // 100 bytes
    const Bytes small = packetBytes(11, 1, filled(12, 3));  // 60 bytes
    ASSERT_EQ(big.size(), 100u);
    ASSERT_EQ(small.size(), 60u);
    std::list<Chunk> group{chunkOf(big), chunkOf(small)};
    std::shared_ptr<Chunk::Data> parity = RTPRecoveryUtil::recoveryPacket(group);
    ASSERT_TRUE(parity);
    auto view = RTPPacket::copy(parity->buffer, parity->size, false);
    EXPECT_EQ(view->ssrcIdentifier(), ~kStreamSsrc);
    EXPECT_EQ(view->sequenceNumber(), 11);
    EXPECT_TRUE(view->marker());
    // Four bytes of recovery header plus the longest packet of the group, 100 bytes with its own
    // RTP header included.
    EXPECT_EQ(view->payloadSize(), 104u);
    EXPECT_EQ(view->payload()[2], 2) << "group size";
    // 100 ^ 60 is 88. XORing that with the length of the surviving packet gives the missing one:
    // 88 ^ 60 = 100 and 88 ^ 100 = 60. This is how either size can be rebuilt below.
    EXPECT_EQ(view->payload()[0] << 8 | view->payload()[1], 100 ^ 60) << "lengths XORed";

    auto missingBig = RTPRecoveryUtil::recoverFrom(parity, {chunkOf(small).data});
    ASSERT_TRUE(missingBig);
    EXPECT_EQ(Bytes(missingBig->buffer, missingBig->buffer + missingBig->size), big);
    auto missingSmall = RTPRecoveryUtil::recoverFrom(parity, {chunkOf(big).data});
    ASSERT_TRUE(missingSmall);
    EXPECT_EQ(Bytes(missingSmall->buffer, missingSmall->buffer + missingSmall->size), small);
    EXPECT_FALSE(RTPRecoveryUtil::recoveryPacket({}));
    EXPECT_FALSE(RTPRecoveryUtil::recoverFrom(nullptr, {}));
}

TEST(RecoveryUtilTest, LengthBeyondThePayloadYieldsNothing) {
    // There is no fixture here, so the test needs its own runtime to read the log from.
    EngineRuntime runtime(false);
    Bytes payload(4 + 10, 0);
    // The high byte of the length field. With no surviving packets to XOR in, the length stays
    // 256, more than the 14 bytes of payload, and recovery returns null.
    payload[0] = 0x01;  // claims 256 + bytes
    std::shared_ptr<Chunk::Data> parity = chunkOf(packetBytes(1, 1, payload, true, ~kStreamSsrc)).data;
    EXPECT_FALSE(RTPRecoveryUtil::recoverFrom(parity, {}));
    EXPECT_TRUE(runtime.os().logged("RTPRecoveryUtil:recover:Recovered payload size too big 256 > 14", 1));
}

}  // namespace
}  // namespace Oxad
