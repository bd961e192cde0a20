/*
 * Drives a PacketBuilder against a recording environment and checks both directions of its work.
 * Outgoing messages are queued with enqueue, cut into packets no longer than the device's packet
 * size and sent one at a time: evaluate starts a packet, and packetSent reports it done and lets
 * the next one go. Incoming packets go through decode, which joins them into messages, hands those
 * to the environment and queues acknowledgements that leave on a later evaluate. Posted
 * evaluations are only counted here, so a test has to pump the builder before it looks at what was
 * sent.
 */
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace yqagw {
namespace {

using Bytes = std::vector<uint8_t>;

struct Sent {
    uint16_t device;
    Bytes packet;
};
struct Received {
    uint16_t device;
    uint8_t stream;
    Bytes message;
};

// Records what the packet builder hands to the rest of the stack. Posted
// evaluations run when the test pumps them, as the dispatcher would.
class FakeEnvironment : public PacketEnvironment {
public:
    // A device that is not in the map has packet size 0, which makes transportSend refuse it.
    std::map<uint16_t, uint16_t> mtu;
    std::vector<Sent> sent;
    std::vector<Received> received;
    std::vector<std::pair<uint8_t, uint32_t>> sentReports;
    std::vector<std::pair<uint8_t, int>> failures;
    int posts = 0;
    // What messageReceived returns for the firmware stream: in ReceiveRoutingByStream 0 leads to a
    // negative acknowledgement and 1 to a positive one.
    int firmwareResult = 0;
    // Runs after the report is recorded and may call back into the builder, which is then still
    // inside its own call.
    std::function<void(uint16_t)> onSent;

    uint16_t packetSize(uint16_t device) override {
        auto it = mtu.find(device);
        return it == mtu.end() ? 0 : it->second;
    }
    bool transportSend(uint16_t device, const uint8_t *packet, size_t length) override {
        if (packetSize(device) == 0) return false;
        sent.push_back({device, Bytes(packet, packet + length)});
        return true;
    }
    void postEvaluate() override { ++posts; }
    int messageReceived(uint16_t device, uint8_t stream, const uint8_t *data, size_t length) override {
        received.push_back({device, stream, Bytes(data, data + length)});
        return stream == kStreamFirmware ? firmwareResult : 0;
    }
    void messageSent(uint16_t device, uint8_t stream, uint32_t context, const Completion &) override {
        sentReports.emplace_back(stream, context);
        if (onSent) onSent(device);
    }
    void streamFailure(uint8_t stream, int reason) override { failures.emplace_back(stream, reason); }
};

class PacketBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(builder.init());
        env.mtu[1] = 23;
    }

    // Runs the dispatcher and the transport until nothing is left to send.
    void drain() {
        builder.evaluate();
        // Each packetSent may release one more packet, so the loop goes on while the record grows.
        // Starting from 0 means that a packet recorded before this call also leads to a
        // packetSent.
        size_t seen = 0;
        while (env.sent.size() > seen) {
            seen = env.sent.size();
            builder.packetSent();
        }
    }

    static Bytes pattern(size_t length) {
        Bytes bytes(length);
        // Steps of 7 run through all 256 byte values before repeating, so a small chunk that is
        // lost or out of place changes the joined message.
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        return bytes;
    }

    Bytes sentStream() const {
        Bytes streams;
        for (const Sent &s : env.sent) streams.push_back(static_cast<uint8_t>(s.packet[0] >> 4));
        return streams;
    }

    FakeEnvironment env;
    // Declared after env because it keeps using it: env is built first and destroyed last.
    PacketBuilder builder{env};
};

TEST(TransportHeader, UnpacksEveryField) {
    // 0x7A splits into stream 7 and transaction 0xA. 0x5F holds sequence 5 in its high nibble,
    // then the type under mask 0x0C, the acknowledgement bit 0x02 and the extended-length bit
    // 0x01. Type and acknowledgement keep their bit positions, hence 0x0C and 2 below.
    const uint8_t header[2] = {0x7A, 0x5F};
    const TransportHeader h = transportHeaderUnpack(header);
    EXPECT_EQ(h.stream, 7);
    EXPECT_EQ(h.transaction, 0xA);
    EXPECT_EQ(h.sequence, 5);
    EXPECT_EQ(h.type, 0x0C);
    EXPECT_EQ(h.ack, 2);
    EXPECT_EQ(h.extended, 1);
}

TEST_F(PacketBuilderTest, ThreeHundredBytesOnMtu23) {
    const Bytes message = pattern(300);
    ASSERT_EQ(builder.enqueue(1, kStreamVoice, message.data(), message.size(), 0, nullptr), 0);
    EXPECT_EQ(env.posts, 1);
    drain();
    // The first packet spends 6 bytes on header, total length and chunk length and carries 17. The
    // other 283 bytes go 20 to a packet behind 3 bytes of overhead: 14 * 20 + 3, so 15 more
    // packets.
    ASSERT_EQ(env.sent.size(), 16u);
    const Bytes &first = env.sent[0].packet;
    ASSERT_EQ(first.size(), 23u);
    EXPECT_EQ(first[0], 0x10);  // stream 1, transaction 0
    EXPECT_EQ(first[1], 0x00);  // sequence 0, initial, no acknowledgement
    EXPECT_EQ(Bytes(first.begin() + 2, first.begin() + 6), (Bytes{0x00, 0x01, 0x2C, 0x11}));
    Bytes joined(first.begin() + 6, first.end());
    for (size_t i = 1; i < 16; ++i) {
        const Bytes &p = env.sent[i].packet;
        const uint8_t type = p[1] & 0x0C;
        EXPECT_EQ(p[1] >> 4, static_cast<int>(i & 0x0F)) << i;
        EXPECT_EQ(type, i == 15 ? kPacketFinal : kPacketContinuation) << i;
        EXPECT_EQ(p[2], i == 15 ? 3 : 20) << i;
        ASSERT_EQ(p.size(), 3u + p[2]);
        joined.insert(joined.end(), p.begin() + 3, p.end());
    }
    EXPECT_EQ(joined, message);
    ASSERT_EQ(env.sentReports.size(), 1u);
    EXPECT_EQ(env.sentReports[0].first, kStreamVoice);
    EXPECT_EQ(builder.inFlight(), 0);
}

// Every message the sender cuts up is joined again by a receiver.
TEST_F(PacketBuilderTest, RoundTripsThroughAnotherBuilder) {
    struct Case {
        uint16_t mtu;
        size_t length;
        // Whether the first chunk needs the two-byte length. 256 bytes on 512 is the edge, as 256
        // no longer fits one byte. 4000 bytes on 20 take 236 packets, so the four-bit sequence
        // wraps many times.
        bool extended;
    } cases[] = {{23, 1, false}, {23, 17, false}, {23, 300, false}, {247, 1000, false},
                 {600, 1000, true}, {512, 256, true}, {20, 4000, false}, {1024, 65535, true}};
    for (const Case &c : cases) {
        FakeEnvironment txEnv, rxEnv;
        txEnv.mtu[1] = c.mtu;
        // The two sides number the device differently, since a packet carries no device number.
        rxEnv.mtu[9] = c.mtu;
        PacketBuilder tx(txEnv), rx(rxEnv);
        ASSERT_TRUE(tx.init());
        ASSERT_TRUE(rx.init());
        const Bytes message = pattern(c.length);
        tx.enqueue(1, kStreamTrailnet, message.data(), message.size(), 0, nullptr);
        tx.evaluate();
        for (size_t i = 0; i < txEnv.sent.size(); ++i) {
            const Bytes &p = txEnv.sent[i].packet;
            EXPECT_LE(p.size(), c.mtu);
            if (c.extended && i == 0) EXPECT_EQ(p[1] & 0x01, 1) << c.length;
            rx.decode(9, p.data(), p.size());
            // Comes after the last use of p: the next packet is appended to txEnv.sent, which may
            // move its elements and leave p dangling.
            tx.packetSent();
        }
        ASSERT_EQ(rxEnv.received.size(), 1u) << c.mtu << "/" << c.length;
        EXPECT_EQ(rxEnv.received[0].stream, kStreamTrailnet);
        EXPECT_EQ(rxEnv.received[0].message, message);
        EXPECT_TRUE(rxEnv.failures.empty());
        EXPECT_EQ(rx.receivesInProgress(), 0u);
    }
}

TEST_F(PacketBuilderTest, LargeChunkUsesTwoByteLength) {
    env.mtu[1] = 600;
    const Bytes message = pattern(1000);
    builder.enqueue(1, kStreamOrlin, message.data(), message.size(), 0, nullptr);
    drain();
    ASSERT_EQ(env.sent.size(), 2u);
    const Bytes &first = env.sent[0].packet;
    EXPECT_EQ(first[1], 0x01);
    // 600 less 2 for the header, 3 for the total and 2 for the chunk length leaves 593. The last
    // packet carries 1000 - 593 = 407, again more than one byte can state.
    EXPECT_EQ((first[5] << 8) | first[6], 593);
    EXPECT_EQ(first.size(), 600u);
    const Bytes &last = env.sent[1].packet;
    EXPECT_EQ(last[1], 0x10 | kPacketFinal | 0x01);
    EXPECT_EQ((last[2] << 8) | last[3], 407);
}

TEST_F(PacketBuilderTest, WeightedRoundThenCreditsReload) {
    const uint8_t one = 0x55;
    for (uint8_t stream = 0; stream < kStreamCount; ++stream) {
        for (int i = 0; i < 20; ++i) builder.enqueue(1, stream, &one, 1, 0, nullptr);
    }
    drain();
    Bytes expected;
    // One round by weight, in serving order, 59 packets in all. Stream 0 still has 4 of its 20
    // messages then, so the packet at index 59 is its again once the credits are reloaded.
    const std::pair<uint8_t, int> round[] = {{0, 16}, {1, 16}, {7, 8}, {6, 8}, {4, 4}, {3, 4}, {5, 2}, {2, 1}};
    for (const auto &[stream, count] : round) expected.insert(expected.end(), count, stream);
    const Bytes order = sentStream();
    ASSERT_GE(order.size(), expected.size() + 1);
    EXPECT_EQ(Bytes(order.begin(), order.begin() + expected.size()), expected);
    EXPECT_EQ(order[expected.size()], 0);  // the reloaded round starts again with stream 0
    EXPECT_EQ(order.size(), 160u);         // nothing lost
}

TEST_F(PacketBuilderTest, SmallPacketSizeNeverGetsData) {
    bool called = false;
    Completion completion{[](uint16_t, void *flag, bool) { *static_cast<bool *>(flag) = true; }, &called, false};
    // One below 20, the smallest size the round-trip cases use. Nothing goes out to device 2,
    // queued or raw, no completion runs and no acknowledgement is awaited, yet device 1's later
    // message is still served.
    env.mtu[2] = 19;
    const Bytes message = pattern(10);
    builder.enqueue(2, kStreamVoice, message.data(), message.size(), 0, &completion);
    builder.sendRaw(2, message.data(), 6);
    builder.enqueue(1, kStreamVoice, message.data(), message.size(), 0, nullptr);
    drain();
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(env.sent[0].device, 1);
    EXPECT_FALSE(called);
    EXPECT_EQ(builder.pendingAcks(), 0u);
}

TEST_F(PacketBuilderTest, AcknowledgedMessageCompletesOnControlPacket) {
    struct Result {
        int calls = 0;
        bool success = false;
    } result;
    Completion completion{[](uint16_t, void *r, bool ok) {
                              auto *res = static_cast<Result *>(r);
                              ++res->calls;
                              res->success = ok;
                          },
                          &result, false};
    const Bytes message = pattern(5);
    builder.enqueue(1, kStreamControl, message.data(), message.size(), 3, &completion);
    drain();
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(env.sent[0].packet[1], 0x02);  // acknowledgement requested
    EXPECT_TRUE(env.sentReports.empty());    // control stream reports only on notify-on-send
    EXPECT_EQ(builder.pendingAcks(), 1u);
    // Byte 0 repeats the stream and transaction of the message it answers, both 0 here; 0x0E is
    // the control type 0x0C with the acknowledgement bit 0x02 set.
    const uint8_t ack[] = {0x00, 0x0E, 0, 2, 1, 0};
    builder.decode(1, ack, sizeof ack);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(builder.pendingAcks(), 0u);
    // A second acknowledgement for the same transaction serves nothing.
    builder.decode(1, ack, sizeof ack);
    EXPECT_EQ(result.calls, 1);
}

TEST_F(PacketBuilderTest, FifteenthAcknowledgedMessageIsDropped) {
    int completions = 0;
    Completion completion{[](uint16_t, void *n, bool) { ++*static_cast<int *>(n); }, &completions, false};
    const uint8_t one = 1;
    // Fourteen is the most that can wait for an acknowledgement; the fifteenth is not sent and its
    // completion does not run.
    for (int i = 0; i < 15; ++i) builder.enqueue(1, kStreamVoice, &one, 1, 0, &completion);
    drain();
    EXPECT_EQ(env.sent.size(), 14u);
    EXPECT_EQ(builder.pendingAcks(), 14u);
    // Transactions skip the ones still waiting: all fourteen differ.
    std::set<uint8_t> transactions;
    for (const Sent &s : env.sent) transactions.insert(s.packet[0] & 0x0F);
    EXPECT_EQ(transactions.size(), 14u);
    EXPECT_EQ(completions, 0);
}

TEST_F(PacketBuilderTest, SeveralPacketsInOneDelivery) {
    int completions = 0;
    Completion completion{[](uint16_t, void *n, bool) { ++*static_cast<int *>(n); }, &completions, false};
    const uint8_t one = 1;
    builder.enqueue(1, kStreamVoice, &one, 1, 0, &completion);
    builder.enqueue(1, kStreamOrlin, &one, 1, 0, &completion);
    drain();
    ASSERT_EQ(env.sent.size(), 2u);
    // Control packets take 6 bytes, so the three packets start at 0, 6 and 12. A refusal completes
    // its message as well, hence two completions.
    const Bytes delivery = {0x10, 0x0E, 0, 2, 1, 0,         // acknowledges stream 1
                            0x60, 0x0E, 0, 2, 1, 1,         // stream 6 refused
                            0x70, 0x00, 0, 0, 2, 2, 'h', 'i'};  // a whole message on stream 7
    builder.decode(1, delivery.data(), delivery.size());
    EXPECT_EQ(completions, 2);
    ASSERT_EQ(env.received.size(), 1u);
    EXPECT_EQ(env.received[0].message, (Bytes{'h', 'i'}));
    EXPECT_EQ(env.received[0].stream, kStreamTrailnet);
}

TEST_F(PacketBuilderTest, UnknownStreamStopsTheDelivery) {
    for (uint8_t stream = 8; stream < 16; ++stream) {
        env.received.clear();
        env.failures.clear();
        // The second packet is well formed and on a known stream, but decode gives up on the whole
        // delivery at the first one, so only one failure is reported.
        const Bytes delivery = {static_cast<uint8_t>(stream << 4), 0x00, 0, 0, 1, 1, 'x',
                                0x10, 0x00, 0, 0, 1, 1, 'y'};
        builder.decode(1, delivery.data(), delivery.size());
        EXPECT_TRUE(env.received.empty()) << int(stream);
        ASSERT_EQ(env.failures.size(), 1u);
        EXPECT_EQ(env.failures[0].second, kFailureMalformed);
    }
}

TEST_F(PacketBuilderTest, WrongSequenceSendsNegativeAcknowledgement) {
    const Bytes initial = {0x13, 0x02, 0, 0, 4, 2, 'a', 'b'};  // stream 1, transaction 3, asks for an ack
    const Bytes skipped = {0x13, 0x28, 2, 'c', 'd'};           // sequence 2 where 1 is due
    builder.decode(1, initial.data(), initial.size());
    EXPECT_EQ(builder.receivesInProgress(), 1u);
    builder.decode(1, skipped.data(), skipped.size());
    EXPECT_EQ(builder.receivesInProgress(), 0u);
    drain();
    ASSERT_EQ(env.sent.size(), 1u);
    // The refusal repeats 0x13, which names the stream and transaction it concerns. It is sent
    // because the initial packet asked for an acknowledgement; the skipped packet itself has that
    // bit clear.
    EXPECT_EQ(env.sent[0].packet, (Bytes{0x13, 0x0C, 0, 2, 1, 1}));
    // The record is gone: the right continuation now finds nothing.
    const Bytes right = {0x13, 0x18, 2, 'c', 'd'};
    builder.decode(1, right.data(), right.size());
    EXPECT_TRUE(env.received.empty());
    ASSERT_FALSE(env.failures.empty());
    EXPECT_EQ(env.failures.back().second, kFailureUnknownDevice);
}

TEST_F(PacketBuilderTest, MalformedPacketsAreRefused) {
    struct Case {
        const char *name;
        Bytes delivery;
        // -1 leaves the failure report unchecked.
        int reason;
        // True only where an initial header was read whole and asked for an acknowledgement. The
        // short initial packet has the bit set too, but is refused without an answer.
        bool nack;
    } cases[] = {
        {"one byte", {0x10}, kFailureMalformed, false},
        {"short control", {0x10, 0x0C, 0, 2, 1}, kFailureMalformed, false},
        {"short initial", {0x10, 0x02, 0, 0, 4}, kFailureMalformed, false},
        {"missing extended length", {0x10, 0x02, 0, 0, 4, 1, 'a', 0x10, 0x15, 0x00}, kFailureMalformed, true},
        {"missing regular length", {0x10, 0x02, 0, 0, 4, 1, 'a', 0x10, 0x14}, kFailureMalformed, true},
        {"short payload", {0x10, 0x02, 0, 0, 4, 4, 'a', 'b'}, kFailureMalformed, true},
        {"longer than total", {0x10, 0x02, 0, 0, 1, 2, 'a', 'b'}, -1, true},
        {"continuation without initial", {0x14, 0x18, 1, 'a'}, kFailureUnknownDevice, false},
    };
    for (const Case &c : cases) {
        FakeEnvironment local;
        local.mtu[1] = 23;
        PacketBuilder rx(local);
        ASSERT_TRUE(rx.init());
        rx.decode(1, c.delivery.data(), c.delivery.size());
        rx.evaluate();
        EXPECT_TRUE(local.received.empty()) << c.name;
        EXPECT_EQ(rx.receivesInProgress(), 0u) << c.name;
        if (c.reason >= 0) {
            ASSERT_EQ(local.failures.size(), 1u) << c.name;
            EXPECT_EQ(local.failures[0].second, c.reason) << c.name;
        }
        ASSERT_EQ(local.sent.size(), c.nack ? 1u : 0u) << c.name;
        if (c.nack) EXPECT_EQ(local.sent[0].packet[1], 0x0C) << c.name;
    }
}

// What each stream's owner gets and which acknowledgement goes back.
TEST_F(PacketBuilderTest, ReceiveRoutingByStream) {
    struct Case {
        uint8_t stream;
        int firmwareResult;
        bool delivered;
        int ackByte;  // -1: none sent
    } cases[] = {{0, 0, true, 0x0E}, {1, 0, true, 0x0E}, {2, 0, true, 0x0C}, {2, 1, true, 0x0E},
                 {3, 0, false, -1},  {4, 0, true, -1},   {5, 0, true, -1},   {6, 0, true, 0x0E},
                 {7, 0, true, 0x0E}};
    for (const Case &c : cases) {
        FakeEnvironment local;
        local.mtu[1] = 23;
        local.firmwareResult = c.firmwareResult;
        PacketBuilder rx(local);
        ASSERT_TRUE(rx.init());
        // The packet asks for an acknowledgement on each stream, so a missing answer is the
        // stream's own rule: 3 is neither delivered nor answered, 4 and 5 are delivered but not
        // answered.
        const Bytes packet = {static_cast<uint8_t>(c.stream << 4 | 5), 0x02, 0, 0, 1, 1, 'z'};
        rx.decode(1, packet.data(), packet.size());
        rx.evaluate();
        EXPECT_EQ(local.received.size(), c.delivered ? 1u : 0u) << int(c.stream);
        if (c.ackByte < 0) {
            EXPECT_TRUE(local.sent.empty()) << int(c.stream);
            continue;
        }
        ASSERT_EQ(local.sent.size(), 1u) << int(c.stream);
        EXPECT_EQ(local.sent[0].packet[0], c.stream << 4 | 5);
        EXPECT_EQ(local.sent[0].packet[1], c.ackByte) << int(c.stream);
    }
}

TEST_F(PacketBuilderTest, SentReportsFollowTheCompletionBit) {
    // The true asks for a report on send. Control reports because of it, with
    // kContextHasCompletion added to its context; bulk reports without a completion, its context
    // unchanged; voice with this completion and diagnostics report nothing. Control comes first
    // because it is served before bulk.
    Completion completion{[](uint16_t, void *, bool) {}, nullptr, true};
    const uint8_t one = 1;
    builder.enqueue(1, kStreamBulk, &one, 1, 42, nullptr);
    builder.enqueue(1, kStreamVoice, &one, 1, 43, &completion);
    builder.enqueue(1, kStreamControl, &one, 1, 44, &completion);
    builder.enqueue(1, kStreamDiagnostics, &one, 1, 45, nullptr);
    drain();
    EXPECT_EQ(env.sent.size(), 4u);
    const std::vector<std::pair<uint8_t, uint32_t>> expected = {{kStreamControl, 44u | kContextHasCompletion},
                                                                {kStreamBulk, 42u}};
    EXPECT_EQ(env.sentReports, expected);
}

TEST_F(PacketBuilderTest, DisconnectClearsTheDeviceAndResumesOthers) {
    env.mtu[2] = 23;
    const Bytes big = pattern(100);
    // Leaves device 2 with 1 of 9 bytes received, so the disconnect has a receive record to drop
    // as well as a message on its way out.
    const Bytes partial = {0x40, 0x02, 0, 0, 9, 1, 'a'};
    builder.decode(2, partial.data(), partial.size());
    int completions = 0;
    Completion completion{[](uint16_t, void *n, bool) { ++*static_cast<int *>(n); }, &completions, false};
    builder.enqueue(2, kStreamVoice, big.data(), big.size(), 0, &completion);
    builder.enqueue(1, kStreamOrlin, big.data(), 10, 0, nullptr);
    builder.evaluate();
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(builder.inFlight(), 2);
    const int postsBefore = env.posts;
    builder.deviceDisconnected(2);
    env.mtu.erase(2);
    EXPECT_EQ(builder.inFlight(), 0);
    // The packet in flight to device 2 will get no packetSent, so the builder has to post an
    // evaluation itself or device 1's message would stay queued.
    EXPECT_EQ(env.posts, postsBefore + 1);
    EXPECT_EQ(builder.receivesInProgress(), 0u);
    EXPECT_EQ(builder.pendingAcks(), 0u);
    drain();
    ASSERT_EQ(env.sent.size(), 2u);
    EXPECT_EQ(env.sent[1].device, 1);
    EXPECT_EQ(completions, 0);
}

TEST_F(PacketBuilderTest, OwnerMayDisconnectFromItsSentReport) {
    const Bytes message = pattern(30);
    // The disconnect arrives while the builder is still handling the sent report, so the builder
    // cannot rely on that message's state afterwards. Both messages must still be reported, once
    // each.
    env.onSent = [this](uint16_t device) { builder.deviceDisconnected(device); };
    builder.enqueue(1, kStreamVoice, message.data(), message.size(), 0, nullptr);
    builder.enqueue(1, kStreamVoice, message.data(), message.size(), 0, nullptr);
    drain();
    EXPECT_EQ(env.sentReports.size(), 2u);
    EXPECT_EQ(builder.inFlight(), 0);
}

TEST_F(PacketBuilderTest, ConnectAndFlushRemoveWaitingMessages) {
    env.mtu[2] = 23;
    const uint8_t one = 1;
    builder.enqueue(2, kStreamFirmware, &one, 1, 0, nullptr);
    builder.enqueue(2, kStreamVoice, &one, 1, 0, nullptr);
    builder.enqueue(1, kStreamFirmware, &one, 1, 0, nullptr);
    // Only the firmware message for device 2 goes. What is left is sent by weight, not in order of
    // queueing: voice 1, orlin 6, then device 1's firmware 2.
    builder.flush(2, kStreamFirmware);
    builder.enqueue(2, kStreamOrlin, &one, 1, 0, nullptr);
    drain();
    EXPECT_EQ(sentStream(), (Bytes{1, 6, 2}));
    env.sent.clear();
    builder.enqueue(2, kStreamVoice, &one, 1, 0, nullptr);
    // A new connection starts with an empty queue: the voice message queued before it is dropped.
    builder.deviceConnected(2);
    drain();
    EXPECT_TRUE(env.sent.empty());
}

TEST_F(PacketBuilderTest, RefusesUnsupportedStream) {
    const uint8_t one = 1;
    EXPECT_EQ(builder.enqueue(1, 8, &one, 1, 0, nullptr), -1);
    ASSERT_EQ(env.failures.size(), 1u);
    EXPECT_EQ(env.failures[0].second, kFailureUnknownDevice);
    drain();
    EXPECT_TRUE(env.sent.empty());
}

}  // namespace
}  // namespace yqagw
