// Packet builder of the accessory gateway: cuts messages of the eight
// protocol streams into transport packets no larger than the accessory's
// packet size, schedules the streams by weight, carries the transport-level
// acknowledgements and joins received packets back into whole messages.
//
// Everything but the queues runs under the stack's main mutex, which the
// caller holds; the queues and the in-flight handle have a mutex of their own
// (lock order: main mutex, then queue mutex).
#ifndef YQAGW_PACKET_BUILDER_H
#define YQAGW_PACKET_BUILDER_H

#include "ujo_osal.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

namespace yqagw {

constexpr int kStreamCount = 8;
constexpr int kPendingAckCount = 14;
constexpr uint16_t kMinPacketSize = 20;
constexpr uint32_t kEvaluateEvent = 900;
constexpr uint32_t kContextHasCompletion = 0x80000000u;

enum Stream : uint8_t {
    kStreamControl = 0,
    kStreamVoice = 1,
    kStreamFirmware = 2,
    kStreamDiagnostics = 3,
    kStreamFitness = 4,
    kStreamBulk = 5,
    kStreamOrlin = 6,
    kStreamTrailnet = 7,
};

enum PacketType : uint8_t {
    kPacketInitial = 0x00,
    kPacketContinuation = 0x04,
    kPacketFinal = 0x08,
    kPacketControl = 0x0C,
};

// Reasons of the stream-message failure metric.
enum StreamFailure : int {
    kFailureMemoryFull = 4,
    kFailureUnknownDevice = 5,
    kFailureMalformed = 7,
};

struct TransportHeader {
    uint8_t stream;
    uint8_t transaction;
    uint8_t sequence;
    uint8_t type;      // byte 1 AND 0x0C
    uint8_t ack;       // byte 1 AND 2
    uint8_t extended;  // byte 1 AND 1
};
TransportHeader transportHeaderUnpack(const uint8_t header[2]);

using CompletionCallback = void (*)(uint16_t device, void *context, bool success);
struct Completion {
    CompletionCallback callback = nullptr;
    void *context = nullptr;
    bool notifyOnSend = false;
};

// Where an acknowledgement goes; device 0 = none requested.
struct AckTarget {
    uint16_t device = 0;
    uint8_t stream = 0;
    uint8_t transaction = 0;
};

// What the packet builder needs of the rest of the stack.
class PacketEnvironment {
public:
    virtual ~PacketEnvironment() = default;
    // The packet size of the device's active transport; 0 when the device is
    // unknown or disconnected.
    virtual uint16_t packetSize(uint16_t device) = 0;
    // Hands one packet to the device's active transport, which copies it and
    // reports it sent later, through the dispatcher (never from inside this
    // call); false when the device has none.
    virtual bool transportSend(uint16_t device, const uint8_t *packet, size_t length) = 0;
    // Posts the transmit-evaluation event through the dispatcher.
    virtual void postEvaluate() = 0;
    // A whole message for the stream's owner. Only the firmware stream's
    // result matters: non-zero acknowledges positively.
    virtual int messageReceived(uint16_t device, uint8_t stream, const uint8_t *data, size_t length) = 0;
    // The last packet of a message went out (only where its owner is told).
    virtual void messageSent(uint16_t device, uint8_t stream, uint32_t context, const Completion &completion) = 0;
    virtual void streamFailure(uint8_t stream, int reason) = 0;
};

class PacketBuilder {
public:
    explicit PacketBuilder(PacketEnvironment &environment);
    ~PacketBuilder();
    PacketBuilder(const PacketBuilder &) = delete;
    PacketBuilder &operator=(const PacketBuilder &) = delete;

    // False when the queue mutex cannot be created.
    bool init();

    // 0 on success, -1 for an unsupported stream.
    int enqueue(uint16_t device, uint8_t stream, const uint8_t *data, size_t length, uint32_t tag,
                const Completion *completion);
    int sendRaw(uint16_t device, const uint8_t *data, size_t length);
    void evaluate();
    void packetSent();
    void decode(uint16_t device, const uint8_t *data, size_t length);
    void controlPacketAck(const AckTarget &target, bool success);

    void deviceConnected(uint16_t device);
    void deviceDisconnected(uint16_t device);
    void flush(uint16_t device, uint8_t stream);

    uint16_t inFlight() const { return inFlight_; }
    size_t receivesInProgress() const { return receives_.size(); }
    size_t pendingAcks() const;

private:
    struct TxMessage;
    struct RxRecord;
    struct PendingAck {
        uint16_t device = 0;
        uint8_t stream = 0;
        uint8_t transaction = 0;
        Completion completion;
    };
    struct StreamState {
        std::deque<std::unique_ptr<TxMessage>> queue;
        std::unique_ptr<TxMessage> current;
        uint8_t transaction = 0;
        uint8_t sequence = 0;
    };
    class QueueLock;

    bool sendRawPacket();
    int chooseStream();
    bool transmitFrom(int stream);
    void finishMessage(StreamState &state);
    bool claimAckEntry(int stream, const TxMessage &message);
    void deliverSent(uint16_t device, uint8_t stream, const TxMessage &message);
    void postIfIdle();

    size_t decodeControl(uint16_t device, const uint8_t *data, size_t length);
    size_t decodeData(uint16_t device, const TransportHeader &header, const uint8_t *data, size_t length);
    std::list<RxRecord>::iterator findReceive(uint16_t device, uint8_t stream, uint8_t transaction);
    void dropReceive(std::list<RxRecord>::iterator record, bool nack);
    bool appendReceived(std::list<RxRecord>::iterator record, uint8_t sequence, const uint8_t *payload,
                        size_t length);
    void dataReceived(uint16_t device, uint8_t stream, std::vector<uint8_t> message, const AckTarget &target);

    PacketEnvironment &env_;
    ujoMutex_t queueMutex_ = nullptr;
    std::array<StreamState, kStreamCount> streams_;
    std::deque<std::unique_ptr<TxMessage>> raw_;
    uint16_t inFlight_ = 0;
    std::array<int, kStreamCount> credits_{};
    std::array<PendingAck, kPendingAckCount> pending_{};
    std::list<RxRecord> receives_;
};

}  // namespace yqagw

#endif
