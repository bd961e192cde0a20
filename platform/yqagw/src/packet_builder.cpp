#include "packet_builder.h"

#include "ujo_log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace yqagw {
namespace {

constexpr const char *kTag = "YQA_GATEWAY";
constexpr const char *kModule = "packetBuilder";
// Room in front of a message for the largest packet header, so that every
// header is written in place just before the payload it carries.
constexpr size_t kHeadroom = 31;
constexpr size_t kInitialHeader = 6;
constexpr size_t kFollowHeader = 3;
constexpr size_t kControlPacket = 6;
constexpr size_t kMaxMessage = 0xFFFF;
constexpr uint8_t kControlAck = 1;
constexpr uint8_t kAckPositiveByte = 0x0E;
constexpr uint8_t kAckNegativeByte = 0x0C;

struct WeightEntry {
    uint8_t stream;
    int weight;
};
constexpr std::array<WeightEntry, kStreamCount> kWeights = {
    {{0, 16}, {1, 16}, {7, 8}, {6, 8}, {4, 4}, {3, 4}, {5, 2}, {2, 1}}};

uint8_t nextId(uint8_t id) { return static_cast<uint8_t>((id + 1) & 0x0F); }

}  // namespace

#define PB_LOG(level, fmt, ...) ujoLog_log(0, level, kTag, "%s: " fmt, kModule, ##__VA_ARGS__)

struct PacketBuilder::TxMessage {
    uint16_t device = 0;
    uint32_t context = 0;
    Completion completion;
    uint16_t sent = 0;
    uint16_t total = 0;
    std::vector<uint8_t> bytes;  // kHeadroom spare bytes, then the message

    uint8_t *payload() { return bytes.data() + kHeadroom; }
};

struct PacketBuilder::RxRecord {
    uint16_t device = 0;
    uint8_t stream = 0;
    uint8_t transaction = 0;
    uint16_t received = 0;
    uint8_t expected = 0;
    AckTarget target;
    std::vector<uint8_t> buffer;
};

class PacketBuilder::QueueLock {
public:
    explicit QueueLock(ujoMutex_t mutex) : mutex_(mutex) { ujoMutex_acquire(mutex_); }
    ~QueueLock() { ujoMutex_release(mutex_); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

private:
    ujoMutex_t mutex_;
};

TransportHeader transportHeaderUnpack(const uint8_t header[2]) {
    TransportHeader out;
    out.stream = static_cast<uint8_t>(header[0] >> 4);
    out.transaction = static_cast<uint8_t>(header[0] & 0x0F);
    out.sequence = static_cast<uint8_t>(header[1] >> 4);
    out.type = static_cast<uint8_t>(header[1] & 0x0C);
    out.ack = static_cast<uint8_t>(header[1] & 0x02);
    out.extended = static_cast<uint8_t>(header[1] & 0x01);
    return out;
}

PacketBuilder::PacketBuilder(PacketEnvironment &environment) : env_(environment) {}

PacketBuilder::~PacketBuilder() {
    if (queueMutex_ != nullptr) ujoMutex_delete(queueMutex_);
}

bool PacketBuilder::init() {
    if (queueMutex_ == nullptr && ujoMutex_new(0, &queueMutex_) != 0) {
        queueMutex_ = nullptr;
        PB_LOG(4, "%s(): Can't create Mutex", __func__);
        return false;
    }
    for (size_t i = 0; i < kWeights.size(); ++i) credits_[i] = kWeights[i].weight;
    return true;
}

size_t PacketBuilder::pendingAcks() const {
    return static_cast<size_t>(
        std::count_if(pending_.begin(), pending_.end(), [](const PendingAck &e) { return e.device != 0; }));
}

int PacketBuilder::enqueue(uint16_t device, uint8_t stream, const uint8_t *data, size_t length, uint32_t tag,
                           const Completion *completion) {
    if (stream >= kStreamCount) {
        PB_LOG(4, "%s() :: Stream Unsupported [%d]", __func__, stream);
        env_.streamFailure(stream, kFailureUnknownDevice);
        return -1;
    }
    if (length > kMaxMessage || (length > 0 && data == nullptr)) {
        PB_LOG(4, "%s() :: Invalid Length [%zu]", __func__, length);
        return -1;
    }
    auto message = std::make_unique<TxMessage>();
    message->device = device;
    message->context = tag & ~kContextHasCompletion;
    if (completion != nullptr) {
        message->completion = *completion;
        message->context |= kContextHasCompletion;
    }
    message->total = static_cast<uint16_t>(length);
    message->bytes.resize(kHeadroom + length);
    if (length > 0) std::memcpy(message->payload(), data, length);
    {
        QueueLock lock(queueMutex_);
        streams_[stream].queue.push_back(std::move(message));
    }
    postIfIdle();
    return 0;
}

int PacketBuilder::sendRaw(uint16_t device, const uint8_t *data, size_t length) {
    if (length > kMaxMessage || (length > 0 && data == nullptr)) return -1;
    auto packet = std::make_unique<TxMessage>();
    packet->device = device;
    packet->total = static_cast<uint16_t>(length);
    packet->bytes.resize(kHeadroom + length);
    if (length > 0) std::memcpy(packet->payload(), data, length);
    {
        QueueLock lock(queueMutex_);
        raw_.push_back(std::move(packet));
    }
    postIfIdle();
    return 0;
}

void PacketBuilder::postIfIdle() {
    bool idle;
    {
        QueueLock lock(queueMutex_);
        idle = inFlight_ == 0;
    }
    if (idle) env_.postEvaluate();
}

void PacketBuilder::evaluate() {
    {
        QueueLock lock(queueMutex_);
        if (inFlight_ != 0) return;
    }
    for (;;) {
        if (sendRawPacket()) return;
        int stream = chooseStream();
        if (stream < 0) {
            QueueLock lock(queueMutex_);
            inFlight_ = 0;
            return;
        }
        if (transmitFrom(stream)) return;
    }
}

void PacketBuilder::packetSent() {
    {
        QueueLock lock(queueMutex_);
        inFlight_ = 0;
    }
    evaluate();
}

bool PacketBuilder::sendRawPacket() {
    for (;;) {
        std::unique_ptr<TxMessage> packet;
        {
            QueueLock lock(queueMutex_);
            if (raw_.empty()) return false;
            packet = std::move(raw_.front());
            raw_.pop_front();
        }
        if (env_.packetSize(packet->device) < kMinPacketSize) continue;
        {
            QueueLock lock(queueMutex_);
            inFlight_ = packet->device;
        }
        if (!env_.transportSend(packet->device, packet->payload(), packet->total)) {
            // Nothing will report this packet sent: look at the next one.
            PB_LOG(3, "%s() - Device Disconnected [%d]", __func__, packet->device);
            QueueLock lock(queueMutex_);
            inFlight_ = 0;
            continue;
        }
        PB_LOG(1, "%s() :: Sent Raw Packet", __func__);
        return true;
    }
}

int PacketBuilder::chooseStream() {
    QueueLock lock(queueMutex_);
    for (int stream = 0; stream < kStreamCount; ++stream) {
        if (streams_[stream].current) return stream;
    }
    int chosen = -1;
    for (size_t i = 0; i < kWeights.size() && chosen < 0; ++i) {
        if (credits_[i] > 0 && !streams_[kWeights[i].stream].queue.empty()) {
            --credits_[i];
            chosen = kWeights[i].stream;
        }
    }
    if (chosen < 0) {
        for (size_t i = 0; i < kWeights.size(); ++i) credits_[i] = kWeights[i].weight;
        for (size_t i = 0; i < kWeights.size() && chosen < 0; ++i) {
            if (!streams_[kWeights[i].stream].queue.empty()) {
                --credits_[i];
                chosen = kWeights[i].stream;
            }
        }
    }
    if (chosen < 0) return -1;
    StreamState &state = streams_[chosen];
    state.current = std::move(state.queue.front());
    state.queue.pop_front();
    return chosen;
}

void PacketBuilder::finishMessage(StreamState &state) {
    state.current.reset();
    state.sequence = 0;
    state.transaction = nextId(state.transaction);
}

bool PacketBuilder::claimAckEntry(int stream, const TxMessage &message) {
    const uint8_t transaction = streams_[stream].transaction;
    PendingAck *free = nullptr;
    for (PendingAck &entry : pending_) {
        if (entry.device == message.device && entry.stream == stream && entry.transaction == transaction)
            return false;
        if (entry.device == 0 && free == nullptr) free = &entry;
    }
    if (free == nullptr) return false;
    free->device = message.device;
    free->stream = static_cast<uint8_t>(stream);
    free->transaction = transaction;
    free->completion = message.completion;
    return true;
}

// One packet of the stream's message being sent; false when the message was
// dropped and the evaluation must look again.
bool PacketBuilder::transmitFrom(int stream) {
    StreamState &state = streams_[stream];
    TxMessage &message = *state.current;
    const uint16_t mtu = env_.packetSize(message.device);
    if (mtu < kMinPacketSize) {
        finishMessage(state);
        return false;
    }
    size_t header = kFollowHeader;
    uint8_t type = kPacketContinuation;
    if (message.sent == 0) {
        PB_LOG(2, "Tx Start :: [%d]", message.total);
        bool clash = true;
        while (clash) {
            clash = false;
            for (const PendingAck &entry : pending_) {
                if (entry.device == message.device && entry.stream == stream &&
                    entry.transaction == state.transaction) {
                    state.transaction = nextId(state.transaction);
                    clash = true;
                }
            }
        }
        if (message.completion.callback != nullptr && !message.completion.notifyOnSend &&
            !claimAckEntry(stream, message)) {
            finishMessage(state);
            return false;
        }
        header = kInitialHeader;
        type = kPacketInitial;
    }
    const size_t remaining = static_cast<size_t>(message.total - message.sent);
    size_t chunk = std::min(remaining, static_cast<size_t>(mtu) - header);
    uint8_t extended = 0;
    if (chunk >= 256) {
        extended = 1;
        ++header;
        chunk = std::min(chunk, static_cast<size_t>(mtu) - header);
    }
    if (type == kPacketContinuation && chunk == remaining) type = kPacketFinal;

    uint8_t *packet = message.payload() + message.sent - header;
    size_t at = 0;
    packet[at++] = static_cast<uint8_t>(stream << 4 | state.transaction);
    packet[at++] = static_cast<uint8_t>(state.sequence << 4 | type | extended |
                                        (message.completion.callback != nullptr ? 0x02 : 0));
    if (type == kPacketInitial) {
        packet[at++] = 0;
        packet[at++] = static_cast<uint8_t>(message.total >> 8);
        packet[at++] = static_cast<uint8_t>(message.total & 0xFF);
    }
    if (extended) packet[at++] = static_cast<uint8_t>(chunk >> 8);
    packet[at++] = static_cast<uint8_t>(chunk & 0xFF);
    state.sequence = nextId(state.sequence);
    message.sent = static_cast<uint16_t>(message.sent + chunk);
    PB_LOG(1, "Tx Progress [%d/%d] :: Device [%d] :: Stream [%d] :: Transaction [%d]", message.sent, message.total,
           message.device, stream, state.transaction);

    const bool last = message.sent == message.total;
    {
        QueueLock lock(queueMutex_);
        inFlight_ = message.device;
    }
    if (!env_.transportSend(message.device, packet, header + chunk)) {
        PB_LOG(4, "%s() - Device Disconnected [%d]", "packetBuilderSendData", message.device);
        env_.streamFailure(static_cast<uint8_t>(stream), kFailureUnknownDevice);
        {
            QueueLock lock(queueMutex_);
            inFlight_ = 0;
        }
        finishMessage(state);
        return false;
    }
    if (last) {
        // The owner's report may disconnect the device and free the message.
        const TxMessage report = {message.device, message.context, message.completion, message.sent, message.total, {}};
        deliverSent(report.device, static_cast<uint8_t>(stream), report);
        // The owner may have disconnected the device from its report.
        if (state.current) finishMessage(state);
    }
    return true;
}

void PacketBuilder::deliverSent(uint16_t device, uint8_t stream, const TxMessage &message) {
    const bool hasCompletion = (message.context & kContextHasCompletion) != 0;
    switch (stream) {
    case kStreamControl:
        if (message.completion.notifyOnSend) env_.messageSent(device, stream, message.context, message.completion);
        return;
    case kStreamDiagnostics:
        return;
    case kStreamFitness:
        env_.messageSent(device, stream, message.context, message.completion);
        return;
    default:
        if (!hasCompletion) env_.messageSent(device, stream, message.context, message.completion);
        return;
    }
}

void PacketBuilder::controlPacketAck(const AckTarget &target, bool success) {
    if (target.device == 0) return;
    const uint8_t packet[kControlPacket] = {static_cast<uint8_t>(target.stream << 4 | target.transaction),
                                            success ? kAckPositiveByte : kAckNegativeByte,
                                            0,
                                            2,
                                            kControlAck,
                                            static_cast<uint8_t>(success ? 0 : 1)};
    sendRaw(target.device, packet, sizeof packet);
}

void PacketBuilder::decode(uint16_t device, const uint8_t *data, size_t length) {
    size_t at = 0;
    while (at < length) {
        const size_t left = length - at;
        if (left < 2) {
            PB_LOG(3, "Insufficient Length :: Transport Header [%zu/%d]", left, 2);
            env_.streamFailure(0, kFailureMalformed);
            return;
        }
        if (data[at] & 0x80) {
            PB_LOG(3, "Unknown Stream (%d)", data[at] >> 4);
            env_.streamFailure(static_cast<uint8_t>(data[at] >> 4), kFailureMalformed);
            return;
        }
        const TransportHeader header = transportHeaderUnpack(data + at);
        const size_t used = header.type == kPacketControl ? decodeControl(device, data + at, left)
                                                          : decodeData(device, header, data + at, left);
        if (used == 0) return;
        at += used;
    }
}

size_t PacketBuilder::decodeControl(uint16_t device, const uint8_t *data, size_t length) {
    const TransportHeader header = transportHeaderUnpack(data);
    if (length < kControlPacket) {
        PB_LOG(3, "Insufficient Length :: Control Packet [%zu/%zu]", length, kControlPacket);
        env_.streamFailure(header.stream, kFailureMalformed);
        return 0;
    }
    if (data[4] != kControlAck) return kControlPacket;
    const bool success = data[5] == 0;
    for (PendingAck &entry : pending_) {
        if (entry.device != device || entry.stream != header.stream || entry.transaction != header.transaction)
            continue;
        const PendingAck served = entry;
        entry = PendingAck{};
        StreamState &state = streams_[header.stream];
        if (state.current && state.current->device == device && state.transaction == header.transaction)
            finishMessage(state);
        if (served.completion.callback != nullptr)
            served.completion.callback(device, served.completion.context, success);
    }
    return kControlPacket;
}

size_t PacketBuilder::decodeData(uint16_t device, const TransportHeader &header, const uint8_t *data,
                                 size_t length) {
    size_t at = 2;
    std::list<RxRecord>::iterator record;
    if (header.type == kPacketInitial) {
        if (length - 2 <= 4) {
            PB_LOG(3, "Insufficient Length :: Initial Packet [%zu/%d]", length - 2, 5);
            env_.streamFailure(header.stream, kFailureMalformed);
            return 0;
        }
        PB_LOG(2, "New Rx Transaction [%d] :: Stream [%d]", header.transaction, header.stream);
        // A new transaction replaces a stale one under the same numbers.
        auto stale = findReceive(device, header.stream, header.transaction);
        if (stale != receives_.end()) receives_.erase(stale);
        RxRecord fresh;
        fresh.device = device;
        fresh.stream = header.stream;
        fresh.transaction = header.transaction;
        if (header.ack) fresh.target = AckTarget{device, header.stream, header.transaction};
        fresh.buffer.assign(static_cast<size_t>(data[3]) << 8 | data[4], 0);
        receives_.push_back(std::move(fresh));
        record = std::prev(receives_.end());
        at = 5;
    } else {
        record = findReceive(device, header.stream, header.transaction);
        if (record == receives_.end()) {
            PB_LOG(3, "Unable to find Rx buffer :: Transaction [%d] :: Stream [%d]", header.transaction,
                   header.stream);
            env_.streamFailure(header.stream, kFailureUnknownDevice);
            return 0;
        }
    }
    size_t chunk;
    if (header.extended) {
        if (length - at < 2) {
            PB_LOG(3, "Insufficient Length :: Extended PDU Header [%zu/%d]", length - at, 2);
            env_.streamFailure(header.stream, kFailureMalformed);
            dropReceive(record, true);
            return 0;
        }
        chunk = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
    } else {
        if (length - at < 1) {
            PB_LOG(3, "Insufficient Length :: Regular PDU Header [%zu/%d]", length - at, 1);
            env_.streamFailure(header.stream, kFailureMalformed);
            dropReceive(record, true);
            return 0;
        }
        chunk = data[at++];
    }
    if (length - at < chunk) {
        PB_LOG(3, "Insufficient Length :: PDU [%zu/%zu]", length - at, chunk);
        env_.streamFailure(header.stream, kFailureMalformed);
        dropReceive(record, true);
        return 0;
    }
    if (!appendReceived(record, header.sequence, data + at, chunk)) return 0;
    return at + chunk;
}

std::list<PacketBuilder::RxRecord>::iterator PacketBuilder::findReceive(uint16_t device, uint8_t stream,
                                                                        uint8_t transaction) {
    return std::find_if(receives_.begin(), receives_.end(), [&](const RxRecord &r) {
        return r.device == device && r.stream == stream && r.transaction == transaction;
    });
}

void PacketBuilder::dropReceive(std::list<RxRecord>::iterator record, bool nack) {
    PB_LOG(2, "Delete rxBuffer_t :: Device [%d] :: Stream [%d] :: Transaction [%d]", record->device, record->stream,
           record->transaction);
    const AckTarget target = record->target;
    receives_.erase(record);
    if (nack) controlPacketAck(target, false);
}

bool PacketBuilder::appendReceived(std::list<RxRecord>::iterator record, uint8_t sequence, const uint8_t *payload,
                                   size_t length) {
    if (sequence != record->expected) {
        PB_LOG(3, "%s() :: Sequence Failed [%d] :: Expected [%d]", "rxBufferEnqueue", sequence, record->expected);
        dropReceive(record, true);
        return false;
    }
    if (record->received + length > record->buffer.size()) {
        PB_LOG(3, "%s() :: Buffer Overflow :: Transaction %d :: Received %d :: Packet %zu", "rxBufferEnqueue",
               record->transaction, record->received, length);
        dropReceive(record, true);
        return false;
    }
    record->expected = nextId(record->expected);
    if (length > 0) std::memcpy(record->buffer.data() + record->received, payload, length);
    record->received = static_cast<uint16_t>(record->received + length);
    PB_LOG(1, "Rx Progress [%d/%zu] :: Device [%d] :: Stream [%d] :: Transaction [%d]", record->received,
           record->buffer.size(), record->device, record->stream, record->transaction);
    if (record->received == record->buffer.size()) {
        RxRecord done = std::move(*record);
        receives_.erase(record);
        dataReceived(done.device, done.stream, std::move(done.buffer), done.target);
    }
    return true;
}

void PacketBuilder::dataReceived(uint16_t device, uint8_t stream, std::vector<uint8_t> message,
                                 const AckTarget &target) {
    switch (stream) {
    case kStreamControl:
        controlPacketAck(target, true);
        env_.messageReceived(device, stream, message.data(), message.size());
        return;
    case kStreamFirmware:
        controlPacketAck(target, env_.messageReceived(device, stream, message.data(), message.size()) != 0);
        return;
    case kStreamDiagnostics:
        PB_LOG(2, "%s() - Diagnostics capability is not enabled [%d]", __func__, stream);
        return;
    case kStreamFitness:
    case kStreamBulk:
        env_.messageReceived(device, stream, message.data(), message.size());
        return;
    default:
        controlPacketAck(target, true);
        env_.messageReceived(device, stream, message.data(), message.size());
        return;
    }
}

void PacketBuilder::deviceConnected(uint16_t device) {
    QueueLock lock(queueMutex_);
    for (StreamState &state : streams_) {
        auto &q = state.queue;
        q.erase(std::remove_if(q.begin(), q.end(), [&](const auto &m) { return m->device == device; }), q.end());
    }
}

void PacketBuilder::flush(uint16_t device, uint8_t stream) {
    if (stream >= kStreamCount) return;
    QueueLock lock(queueMutex_);
    auto &q = streams_[stream].queue;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const auto &m) { return m->device == device; }), q.end());
}

void PacketBuilder::deviceDisconnected(uint16_t device) {
    receives_.remove_if([&](const RxRecord &r) { return r.device == device; });
    for (PendingAck &entry : pending_) {
        if (entry.device == device) entry = PendingAck{};
    }
    bool wasInFlight;
    {
        QueueLock lock(queueMutex_);
        for (int stream = 0; stream < kStreamCount; ++stream) {
            StreamState &state = streams_[stream];
            if (state.current && state.current->device == device) {
                PB_LOG(2, "%s() - Clearing Tx Buffer For Stream %d", __func__, stream);
                finishMessage(state);
            }
        }
        wasInFlight = inFlight_ == device && device != 0;
        if (wasInFlight) inFlight_ = 0;
    }
    if (wasInFlight) {
        PB_LOG(2, "%s() - Last Tx Device Disconnected - Verifying Queue", __func__);
        env_.postEvaluate();
    }
}

}  // namespace yqagw
