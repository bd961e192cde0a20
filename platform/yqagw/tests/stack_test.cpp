// The stack through its exported tables, with a host whose dispatcher runs
// when the test pumps it, a transport that hands packets to an accessory
// model, and the accessory answering the set-up exchange.
#include "gateway.h"

#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "yqa_protocol.pb.h"
#include "yqagw_os.h"

#include <gtest/gtest.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yqagw {
namespace {

using Bytes = std::vector<uint8_t>;
using Address = std::array<uint8_t, 6>;

// The two addresses differ in the last byte alone, so a comparison that skipped the end of the
// address would confuse them. kAddressA is the one bringUp connects; kAddressB serves as a second
// transport's address or another advertiser.
constexpr Address kAddressA = {0x10, 0x20, 0x30, 0x40, 0x50, 0x01};
constexpr Address kAddressB = {0x10, 0x20, 0x30, 0x40, 0x50, 0x02};

// Builds the first packet the accessory sends on a new link. The 16-bit numbers go in high byte
// first: a limit of 8000 (0x1F40) becomes 0x1F in byte 6 and 0x40 in byte 7. Bytes past the eighth
// stay zero. Nothing is validated here, so the refusal tests can pass bad values straight through.
Bytes versionPacket(uint8_t major, uint8_t minor, uint16_t mtu, uint16_t limit) {
    Bytes v(kVersionPacketSize, 0);
    v[0] = 0xFE;
    v[1] = 0x03;
    v[2] = major;
    v[3] = minor;
    v[4] = static_cast<uint8_t>(mtu >> 8);
    v[5] = static_cast<uint8_t>(mtu & 0xFF);
    v[6] = static_cast<uint8_t>(limit >> 8);
    v[7] = static_cast<uint8_t>(limit & 0xFF);
    return v;
}

// Encodes into a 4096-byte scratch buffer, then cuts it to the bytes really written. A failed
// encoding marks the test as failed but still returns the partial bytes, because EXPECT_TRUE does
// not leave the function.
Bytes encode(const ControlEnvelope &envelope) {
    Bytes out(4096);
    pb_ostream_t stream = pb_ostream_from_buffer(out.data(), out.size());
    EXPECT_TRUE(pb_encode(&stream, ControlEnvelope_fields, &envelope)) << PB_GET_ERROR(&stream);
    out.resize(stream.bytes_written);
    return out;
}

// Returns null when the bytes are not a valid envelope, so a caller has to test the result before
// using it. The memory is cleared first, which leaves unset fields at zero for the comparisons in
// the tests.
std::unique_ptr<ControlEnvelope> decode(const Bytes &bytes) {
    auto envelope = std::make_unique<ControlEnvelope>();
    std::memset(envelope.get(), 0, sizeof *envelope);
    pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
    if (!pb_decode(&stream, ControlEnvelope_fields, envelope.get())) return nullptr;
    return envelope;
}

// Starts an envelope with a command number and no payload, since which_payload is zero. A caller
// that wants a payload must set which_payload as well as the fields, or the encoder leaves them
// out.
std::unique_ptr<ControlEnvelope> blank(uint32_t command) {
    auto envelope = std::make_unique<ControlEnvelope>();
    std::memset(envelope.get(), 0, sizeof *envelope);
    envelope->command = command;
    return envelope;
}

// The accessory's side of one link: its own framing instance, the control
// envelopes it got, and an answer for each command of the set-up exchange.
class Accessory : public PacketEnvironment {
public:
    // Handed to the builder through packetSize as the accessory's own packet size. It matches the
    // 64 in bringUp's default version packet, so both ends frame alike unless a test changes one
    // of them.
    uint16_t mtu = 64;
    bool answerConfiguration = true;  // false: a bare error answer
    // Used when answerConfiguration is false. Setting it to 0 makes the error come back without
    // naming the request it belongs to, which the stack has to match to its pending command 21 by
    // itself.
    uint32_t configurationCommand = 21;
    uint32_t configurationError = 3;
    bool answerFeatures = true;
    // 0x51 is 0x40, 0x10 and 0x01 together. The segment test lowers it to 0x41, which clears 0x10
    // and so tells the stack that signatures are not accepted.
    uint32_t features = 0x51;
    int pairingAnswer = 0;  // the error code answering a cloud pairing message, -1 none
    // How a preferences request is answered: 0 a list, else that error on
    // command 91 (or on command 0 when preferencesBare).
    uint32_t preferencesError = 0;
    bool preferencesBare = false;
    Bytes firmware;              // bytes of the firmware stream
    uint32_t segmentExpected = 0;  // answer command 94 once this much has come
    // Decoded control envelopes in order of arrival, requests and responses alike. Tests clear it
    // before a step so that index 0 is the first envelope caused by that step.
    std::vector<std::unique_ptr<ControlEnvelope>> got;
    std::vector<std::pair<uint8_t, Bytes>> data;  // other streams
    std::vector<Bytes> rawControl;                 // control messages as they came
    // Packets the accessory has framed but the stack has not yet seen. StackTest::pump takes them
    // out one at a time and then calls packetSent on the builder, so the accessory is told of a
    // sent packet after its delivery is queued.
    std::deque<Bytes> outbox;
    // Set by postEvaluate and cleared by pump, which then runs evaluate. Deferring it this way
    // keeps the builder from being re-entered from inside one of its own callbacks.
    bool wantsEvaluate = false;

    Accessory() { builder.init(); }

    uint16_t packetSize(uint16_t) override { return mtu; }
    // Copies the packet, so it can wait in the outbox after the builder reuses its buffer. It
    // reports success without exception, which means the accessory's side does not model a refused
    // send.
    bool transportSend(uint16_t, const uint8_t *packet, size_t length) override {
        outbox.emplace_back(packet, packet + length);
        return true;
    }
    void postEvaluate() override { wantsEvaluate = true; }
    // Sorts a complete message by stream: firmware bytes are appended to one image, control
    // messages are decoded and perhaps answered, and the rest is kept with its stream number. Only
    // an undecodable control message gives 0; the others give 1.
    int messageReceived(uint16_t, uint8_t stream, const uint8_t *bytes, size_t length) override {
        Bytes message(bytes, bytes + length);
        if (stream == kStreamFirmware) {
            firmware.insert(firmware.end(), message.begin(), message.end());
            // A segment is complete once its size has arrived on top of what was there when it was
            // announced. If command 94 announces 300 bytes while 300 are already stored, the reply
            // goes out when the image reaches 600.
            if (segmentExpected != 0 && firmware.size() >= segmentReceivedFrom + segmentExpected) {
                // Cleared before the reply is sent, so later firmware messages do not trigger a
                // second answer for the same segment. Zero therefore means that no segment is
                // awaited.
                segmentExpected = 0;
                auto reply = blank(94);
                reply->which_payload = ControlEnvelope_response_tag;
                send(*reply);
            }
            return 1;
        }
        if (stream != kStreamControl) {
            data.emplace_back(stream, message);
            return 1;
        }
        // Stored before decoding, so the raw bytes are kept even when the envelope turns out to be
        // unreadable. The protoc test depends on having exactly what came over the link.
        rawControl.push_back(message);
        auto envelope = decode(message);
        if (envelope == nullptr) return 0;
        // The reference stays valid after the unique_ptr is moved into the list, because the move
        // transfers the pointer and leaves the envelope itself where it is.
        const ControlEnvelope &e = *envelope;
        // Must come before answer(), which reads the segment size of command 94 from got.back().
        // With the order reversed it would look at the previous envelope, or at an empty list.
        got.push_back(std::move(envelope));
        // Responses get no reply. Answering them as well would make the two ends reply to each
        // other without end, and pump would run into its round limit.
        if (e.which_payload != ControlEnvelope_response_tag) answer(e.command);
        return 1;
    }
    void messageSent(uint16_t, uint8_t, uint32_t, const Completion &) override {}
    void streamFailure(uint8_t, int) override {}

    // Frames the envelope on the accessory's builder for link 1. Nothing reaches the stack until
    // pump moves the resulting packets out of the outbox, so a test can queue several messages and
    // deliver them in one go.
    void send(const ControlEnvelope &envelope) {
        const Bytes bytes = encode(envelope);
        builder.enqueue(1, kStreamControl, bytes.data(), bytes.size(), 0, nullptr);
    }
    void sendData(uint8_t stream, const Bytes &bytes) {
        builder.enqueue(1, stream, bytes.data(), bytes.size(), 0, nullptr);
    }

    // Lists the requests and leaves out responses. A response carries the command it answers, so
    // without the filter the stack's reply to command 20 would look like a second request 20.
    std::vector<uint32_t> commandsGot() const {
        std::vector<uint32_t> out;
        for (const auto &e : got)
            if (e->which_payload != ControlEnvelope_response_tag) out.push_back(e->command);
        return out;
    }

    PacketBuilder builder{*this};
    // Size of the firmware image when command 94 last arrived. It is the base from which
    // messageReceived measures the bytes of that segment.
    size_t segmentReceivedFrom = 0;

private:
    // Plays the accessory's side of a request. The reply starts as a response to the same command
    // with error code 0, and the switch fills in a payload, changes the error or returns without
    // sending. A command that simply breaks out, such as 95, is thereby acknowledged as
    // successful.
    void answer(uint32_t command) {
        auto reply = blank(command);
        reply->which_payload = ControlEnvelope_response_tag;
        Response &r = reply->payload.response;
        switch (command) {
        case 20: {
            r.which_payload = Response_device_information_tag;
            DeviceInformation &info = r.payload.device_information;
            // These texts come back later in the public device record, the name at byte 8, the
            // type at byte 24 and the serial number at byte 46. Changing them here breaks the
            // set-up, restart and naming checks.
            std::strcpy(info.name, "Ridge Buds");
            std::strcpy(info.device_type, "RB-200");
            std::strcpy(info.serial_number, "SN-12345");
            // Transports 0 and 1 turn into bits 0 and 1 of a mask in the public record, 1 + 2 = 3,
            // which the set-up test expects at byte 146.
            info.supported_transports_count = 2;
            info.supported_transports[0] = 0;
            info.supported_transports[1] = 1;
            break;
        }
        case 21:
            if (!answerConfiguration) {
                reply->command = configurationCommand;
                r.error_code = configurationError;
                break;
            }
            r.which_payload = Response_device_configuration_tag;
            r.payload.device_configuration.needs_setup = true;
            break;
        case 28:
            if (!answerFeatures) {
                r.error_code = 3;
                break;
            }
            r.which_payload = Response_device_features_tag;
            r.payload.device_features.features = features;
            r.payload.device_features.feature_properties_count = 1;
            // The pair reappears in the public record as 7 at byte 80 and 9 at byte 84, so the
            // set-up test can tell the two fields apart.
            r.payload.device_features.feature_properties[0] = {7, 9};
            break;
        case 91:
            if (preferencesError != 0) {
                // Moves the refusal from command 91 to command 0, so the stack gets an error that
                // does not say which request failed. The firmware fallback test covers both forms.
                if (preferencesBare) reply->command = 0;
                r.error_code = preferencesError;
                break;
            }
            r.which_payload = Response_firmware_update_preferences_tag;
            r.payload.firmware_update_preferences.components_count = 2;
            std::strcpy(r.payload.firmware_update_preferences.components[0], "main");
            std::strcpy(r.payload.firmware_update_preferences.components[1], "dsp");
            break;
        case 94:
            // No answer yet: the size is remembered and messageReceived replies when that many
            // firmware bytes have come. A size of 0 would leave segmentExpected at 0, and then no
            // reply is ever sent for it.
            segmentExpected = got.back()->payload.update_component_segment.size;
            segmentReceivedFrom = firmware.size();
            return;
        case 95:
        case 180:
        case 181:
        case 182:
        case 183:
        case 184:
        case 185:
        case 186: break;
        case 375:
            // Silence leaves the stack's message pending, which is how the cloud pairing test gets
            // a disconnection to arrive while one is outstanding.
            if (pairingAnswer < 0) return;
            r.error_code = static_cast<uint32_t>(pairingAnswer);
            break;
        // Commands without a case get no response. That includes 164, so a custom command cannot
        // be completed by an answering envelope in these tests.
        default: return;
        }
        send(*reply);
    }
};

// One request from the stack to the transport. The value holds the connect mode for a connect
// command and the on/off flag for a discovery command. Send commands are not recorded here; their
// packets go to linkOut and allPackets.
struct Command {
    uint32_t command;
    uint8_t kind;
    Address address{};
    uint32_t value = 0;
};

// A device event reduced to what the tests compare. Handle, name, limit and setupComplete are cut
// out of the raw device record by byte offset in onEvent, so a change to the record's layout has
// to be repeated there.
struct DeviceEvent {
    uint8_t client;
    uint32_t status;
    uint32_t state;
    uint16_t handle;
    std::string name;
    uint16_t limit;
    uint8_t setupComplete;
};

class StackTest : public ::testing::Test {
protected:
    // One posted message waiting for the dispatcher. The queue owns the message from a successful
    // post until pump or TearDown deletes it.
    struct Queued {
        uint32_t event;
        ujoYqaDispatcherMsg_t *message;
        ujoYqaDispatcherHandler_t handler;
    };

    // The dispatcher and event callbacks are plain functions without a pointer to the fixture, so
    // they find the running test here. onCommand does not need it, since the transport passes its
    // context back.
    static StackTest *self;

    // Wires the fixture into the stack the way a host would. The dispatcher operations go in
    // first, so whatever the later calls post lands in the queue. No adapter is up at the end, and
    // requests made at this point wait for adapterUp.
    void SetUp() override {
        self = this;
        stack = ujoYqaStk_getStackInterfaces();
        dispatcher = ujoYqaStk_getDispatcherInterfaces();
        // Static, so the table's address stays valid after SetUp returns.
        static const ujoYqaDispatcherOps_t ops = {post, allocate, release};
        ASSERT_EQ(dispatcher->setOperations(&ops), 0);
        ASSERT_EQ(stack->stackInit(onEvent, 77), 0);
        ASSERT_EQ(ujoYqaStk_getTransportInterfaces()->transportInit(YQA_TRANSPORT_BLE, onCommand, this), 0);
        ASSERT_EQ(ujoYqaStk_getTransportInterfaces()->transportInit(YQA_TRANSPORT_RFCOMM, onCommand, this), 0);
        ASSERT_EQ(ujoYqaStk_getDiscoveryInterfaces()->init(onDiscovered, 5), 0);
        // Five modules share onModule as their handler, and the context number given here is the
        // one thing that tells their events apart.
        ASSERT_EQ(ujoYqaStk_getCustomCommandInterfaces()->init(onModule, kCustomContext), 0);
        ASSERT_EQ(ujoYqaStk_getCloudPairingInterfaces()->init(onModule, kPairingContext), 0);
        ASSERT_EQ(ujoYqaStk_getFirmwareInterfaces()->init(onModule, kFirmwareContext), 0);
        ASSERT_EQ(ujoYqaStk_getBulkDataServerInterfaces()->init(onModule, kBulkServerContext), 0);
        ASSERT_EQ(ujoYqaStk_getBulkDataClientInterfaces()->init(onModule, kBulkClientContext), 0);
    }
    // Event ids overlap between modules: id 1 is a sent command for custom commands and a transfer
    // request for the bulk server. A handler has to look at the context before the id, and these
    // numbers must stay distinct.
    static constexpr uint32_t kCustomContext = 31;
    static constexpr uint32_t kFirmwareContext = 33;
    static constexpr uint32_t kBulkServerContext = 34;
    static constexpr uint32_t kBulkClientContext = 35;
    std::vector<ujoYqaBulkServerEvent_t> bulkServerEvents;
    std::vector<uint32_t> bulkServerIds;
    // A copy of one bulk client event. The block bytes are copied because the event's pointer
    // refers to memory the fixture does not own.
    struct BulkClientSeen {
        uint32_t id;
        uint8_t client;
        int32_t status;
        uint32_t count;
        Bytes block;
    };
    std::vector<BulkClientSeen> bulkClientEvents;
    struct FirmwareSeen {
        uint32_t id;
        uint8_t client;
        int32_t status;
        uint8_t sequence;
        // Component names in order, with the firmware information's own name added at the end for
        // event 1. That one list lets the tests check both kinds of event.
        std::vector<std::string> names;
    };
    std::vector<FirmwareSeen> firmwareEvents;
    std::vector<uint32_t> firmwareIds() const {
        std::vector<uint32_t> ids;
        for (const FirmwareSeen &f : firmwareEvents) ids.push_back(f.id);
        return ids;
    }
    static constexpr uint32_t kPairingContext = 32;
    struct CustomSent {
        uint8_t client;
        uint32_t status;
        uint8_t sequence;
        bool operator==(const CustomSent &o) const {
            return client == o.client && status == o.status && sequence == o.sequence;
        }
    };
    struct CustomReceived {
        uint8_t client;
        uint16_t category;
        Bytes bytes;
    };
    std::vector<std::pair<uint32_t, uint32_t>> moduleEvents;
    std::vector<CustomSent> customSent;
    std::vector<CustomReceived> customReceived;
    std::vector<std::pair<uint8_t, int32_t>> pairingSent;
    std::vector<std::pair<uint8_t, Bytes>> pairingReceived;
    // Messages still queued, for instance after a failed assertion, are freed here. They are
    // deleted directly and not through release, so the released counter reflects what the stack
    // gave back by itself.
    void TearDown() override {
        for (Queued &q : queue) delete q.message;
        self = nullptr;
    }

    // Takes ownership of the message on success only. After -1 it still belongs to the stack,
    // which is expected to hand it to release; the dispatcher test counts that.
    static int post(uint32_t event, ujoYqaDispatcherMsg_t *message, uint32_t size, uint32_t,
                    ujoYqaDispatcherHandler_t handler) {
        if (self->refusePosts || size != sizeof *message) return -1;
        self->queue.push_back({event, message, handler});
        return 0;
    }
    static ujoYqaDispatcherMsg_t *allocate() { return new ujoYqaDispatcherMsg_t; }
    static void release(ujoYqaDispatcherMsg_t *message) {
        ++self->released;
        delete message;
    }
    // Records every event id and unpacks the three kinds the tests look into. The copies matter
    // because the tests read them after the callback has returned.
    static void onEvent(const ujoYqaEvent_t *event) {
        EXPECT_EQ(event->context, 77u);
        self->eventIds.push_back(event->id);
        if (event->id == YQA_EVENT_DEVICE_STATE) {
            const auto *d = static_cast<const ujoYqaDeviceStateEvent_t *>(event->data);
            // The handle and the limit are stored low byte first: 8000 (0x1F40) lies as 0x40 at
            // byte 154 and 0x1F at byte 155. The name begins at byte 8 and must be zero-terminated
            // for the conversion to a string.
            self->deviceEvents.push_back({d->client, d->status, d->state,
                                          static_cast<uint16_t>(d->device[0] | d->device[1] << 8),
                                          reinterpret_cast<const char *>(d->device + 8),
                                          static_cast<uint16_t>(d->device[154] | d->device[155] << 8),
                                          d->device[162]});
        } else if (event->id == YQA_EVENT_DATA_RECEIVED) {
            const auto *d = static_cast<const ujoYqaDataReceivedEvent_t *>(event->data);
            self->received.push_back(
                {d->client, Bytes(d->message->bytes, d->message->bytes + d->message->length)});
        } else if (event->id == YQA_EVENT_DATA_SENT) {
            const auto *d = static_cast<const ujoYqaDataSentEvent_t *>(event->data);
            self->sentReports.push_back({d->client, d->sequence});
        }
    }
    // Notes context and id for each module event, then copies the details by module. Firmware
    // events are read as one structure whatever their id, while custom and pairing events are
    // unpacked for ids 1 and 2.
    static void onModule(const ujoYqaEvent_t *event) {
        self->moduleEvents.push_back({event->context, event->id});
        if (event->context == kCustomContext && event->id == 1) {
            const auto *d = static_cast<const ujoYqaCustomCommandSentEvent_t *>(event->data);
            self->customSent.push_back({d->client, d->status, d->sequence});
        } else if (event->context == kCustomContext && event->id == 2) {
            const auto *d = static_cast<const ujoYqaCustomCommandReceivedEvent_t *>(event->data);
            self->customReceived.push_back({d->client, d->category, Bytes(d->bytes, d->bytes + d->length)});
        } else if (event->context == kFirmwareContext) {
            const auto *d = static_cast<const ujoYqaFirmwareEvent_t *>(event->data);
            FirmwareSeen seen{event->id, d->client, d->status, d->sequence, {}};
            for (uint8_t i = 0; i < d->count; ++i) seen.names.push_back(d->components[i].name);
            // The information pointer is followed for event 1 alone, so the other firmware events
            // do not depend on it being set.
            if (event->id == 1) seen.names.push_back(d->information->name);
            self->firmwareEvents.push_back(seen);
        } else if (event->context == kBulkServerContext) {
            self->bulkServerEvents.push_back(*static_cast<const ujoYqaBulkServerEvent_t *>(event->data));
            self->bulkServerIds.push_back(event->id);
        } else if (event->context == kBulkClientContext) {
            const auto *d = static_cast<const ujoYqaBulkClientEvent_t *>(event->data);
            BulkClientSeen seen{event->id, d->client, d->status, d->count, {}};
            // Bytes are taken for event 3 only, and not when the block is null. In the other
            // events the block stays empty, so an empty block in a test does not prove that the
            // event had none.
            if (d->block != nullptr && event->id == 3) seen.block.assign(d->block, d->block + d->blockLength);
            self->bulkClientEvents.push_back(seen);
        } else if (event->context == kPairingContext && event->id == 1) {
            const auto *d = static_cast<const ujoYqaCloudPairingSentEvent_t *>(event->data);
            self->pairingSent.push_back({d->client, d->status});
        } else if (event->context == kPairingContext && event->id == 2) {
            const auto *d = static_cast<const ujoYqaCloudPairingReceivedEvent_t *>(event->data);
            self->pairingReceived.push_back(
                {d->client, Bytes(d->message->bytes, d->message->bytes + d->message->length)});
        }
    }
    static void onDiscovered(const ujoYqaEvent_t *event) {
        const auto *d = static_cast<const ujoYqaDiscoveredEvent_t *>(event->data);
        // Keeps the entire record as bytes. The scan test later reads the device's hash from
        // offset 44 of it.
        self->discovered.push_back({d->client, Bytes(d->device, d->device + YQA_DISCOVERED_DEVICE_SIZE)});
    }
    // The transport's entry point. Connect and discovery commands are recorded and accepted
    // without further effect, so a test has to post the resulting connection state by hand.
    // Packets are queued for the accessory.
    static int onCommand(uint32_t command, void *context, const void *arguments) {
        auto *test = static_cast<StackTest *>(context);
        Command c{command, 0};
        if (command == YQA_TRANSPORT_CMD_CONNECT) {
            const auto *a = static_cast<const ujoYqaConnectArgs_t *>(arguments);
            std::memcpy(c.address.data(), a->address, 6);
            c.value = a->mode;
        } else if (command == YQA_TRANSPORT_CMD_DISCOVERY) {
            c.value = *static_cast<const ujoYqaDiscoveryArgs_t *>(arguments)->flag;
        } else if (command == YQA_TRANSPORT_CMD_SEND) {
            const auto *a = static_cast<const ujoYqaSendArgs_t *>(arguments);
            std::memcpy(c.address.data(), a->address, 6);
            // linkOut is emptied by pump as packets are delivered, while allPackets keeps its
            // copies, so a test can still inspect the headers afterwards.
            test->linkOut.emplace_back(a->packet, a->packet + a->length);
            test->allPackets.push_back(test->linkOut.back());
            // Reports the packet as sent through the dispatcher queue and not by a direct call, so
            // the stack returns from its send before it learns of the completion.
            test->postEvent(YQA_DISPATCH_DATA_SENT, YQA_TRANSPORT_BLE, c.address, 0);
            // Returning here keeps packets out of the command list. Tests can then expect exactly
            // one connect or discovery command however much data has been exchanged.
            return 0;
        }
        test->commands.push_back(c);
        return 0;
    }

    // Posts a transport event the way a driver would, with a message from the stack's own
    // allocator function. When data is given, its size replaces the value argument, which is why
    // callers pass 0 next to a packet. The event takes effect at the next pump.
    void postEvent(uint32_t event, uint8_t kind, const Address &address, uint16_t value, const Bytes *data = nullptr) {
        ujoYqaDispatcherMsg_t *m = dispatcher->getMsg();
        ASSERT_NE(m, nullptr);
        m->transport = kind;
        std::memcpy(m->address, address.data(), 6);
        m->value = value;
        if (data != nullptr) {
            // The bytes are copied into memory from osMemAlloc and marked as owned, which passes
            // them to the stack along with the message. The caller's buffer can go out of scope at
            // once.
            m->data = osMemAlloc(data->size());
            std::memcpy(m->data, data->data(), data->size());
            m->value = static_cast<uint16_t>(data->size());
            m->dataOwned = 1;
        }
        ASSERT_EQ(dispatcher->post(event, m), 0);
    }

    // Runs the dispatcher and the link until both are quiet.
    void pump() {
        // Takes one step per round and starts again from the top, so queued events come before
        // packets to the accessory, then its evaluation, then its packets to the stack. It returns
        // when all four sources are empty. The limit of 10000 rounds turns an endless exchange
        // into a test failure instead of a hang.
        for (int round = 0; round < 10000; ++round) {
            if (!queue.empty()) {
                Queued q = queue.front();
                // Removed before the handler runs, since handlers post further messages and those
                // must line up behind the ones already waiting.
                queue.pop_front();
                q.handler(q.event, q.message);
                // The message itself is freed here after the handler, whose result is ignored. A
                // test that needs the result calls the handler directly, as the dispatcher test
                // does.
                delete q.message;
                continue;
            }
            if (!linkOut.empty()) {
                Bytes packet = std::move(linkOut.front());
                linkOut.pop_front();
                accessory.builder.decode(1, packet.data(), packet.size());
                continue;
            }
            if (accessory.wantsEvaluate) {
                accessory.wantsEvaluate = false;
                accessory.builder.evaluate();
                continue;
            }
            if (!accessory.outbox.empty()) {
                Bytes packet = std::move(accessory.outbox.front());
                accessory.outbox.pop_front();
                // The packet is queued for the stack before packetSent lets the accessory's
                // builder go on, so packets reach the stack in the order they were framed.
                postEvent(YQA_DISPATCH_DATA_RECEIVED, linkKind, linkAddress, 0, &packet);
                accessory.builder.packetSent();
                continue;
            }
            return;
        }
        FAIL() << "the link never went quiet";
    }

    void adapterUp(uint8_t kind = YQA_TRANSPORT_BLE) {
        // The value 1 means up, and 0 is used elsewhere for down. The adapter event concerns a
        // transport as a whole, so the address is left at zero.
        postEvent(YQA_DISPATCH_ADAPTER_STATE, kind, {}, 1);
        pump();
    }

    // Offers the accessory, connects its link and sends its version packet.
    uint16_t bringUp(const Bytes &version = versionPacket(3, 0, 64, 8000)) {
        adapterUp();
        // The device is offered after the adapter is up, so the stack asks for the connection at
        // once. Offered before that, the request would be held back, as the deferred connection
        // test shows.
        EXPECT_EQ(stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, kAddressA.data(), 0, nullptr), 0);
        pump();
        // The connection and the version packet are queued together and handled in that order by
        // one pump, which then also runs the whole set-up exchange.
        postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 1);
        postEvent(YQA_DISPATCH_DATA_RECEIVED, YQA_TRANSPORT_BLE, kAddressA, 0, &version);
        pump();
        // A fixed number and not one read back from the stack. It holds while kAddressA is the
        // first device in the table; a test that registers another device first cannot rely on it.
        return 1;
    }

    // States reported to one client in order of arrival. Comparing the whole list also catches an
    // unexpected extra event, which checking the last one would miss.
    std::vector<uint32_t> statesFor(uint8_t client) const {
        std::vector<uint32_t> out;
        for (const DeviceEvent &e : deviceEvents)
            if (e.client == client) out.push_back(e.state);
        return out;
    }

    // Declared ahead of the gateway, so the temporary root exists before the gateway is
    // constructed and outlives it. Members are destroyed in reverse order.
    port::testing::TempRoot root{"yqastack"};
    Gateway gw;
    const ujoYqaStackInterfaces_t *stack = nullptr;
    const ujoYqaDispatcherInterfaces_t *dispatcher = nullptr;
    std::deque<Queued> queue;
    bool refusePosts = false;
    int released = 0;
    std::vector<uint32_t> eventIds;
    std::vector<DeviceEvent> deviceEvents;
    std::vector<std::pair<uint8_t, Bytes>> received;
    std::vector<std::pair<uint8_t, uint8_t>> sentReports;
    std::vector<std::pair<uint8_t, Bytes>> discovered;
    std::vector<Command> commands;
    std::deque<Bytes> linkOut;
    std::vector<Bytes> allPackets;
    // The transport and address the accessory's packets appear to come from. They match what
    // bringUp connects, and a test that puts the accessory on another link must change both.
    uint8_t linkKind = YQA_TRANSPORT_BLE;
    Address linkAddress = kAddressA;
    Accessory accessory;
};
StackTest *StackTest::self = nullptr;

// Checks the disabled modules by calling through every filled slot of their tables. Empty slots
// are skipped, and the total of 6 + 4 + 4 + 6 + 3 = 23 operations catches one that was dropped.
// The metrics client differs from the rest: it reports success.
TEST_F(StackTest, InitRaisesOneEventAndDiagnosticsTablesAreNull) {
    EXPECT_EQ(eventIds, std::vector<uint32_t>{YQA_EVENT_STACK_INITIALISED});
    EXPECT_EQ(ujoYqaStk_getDiagClientInterfaces(), nullptr);
    EXPECT_EQ(ujoYqaStk_getDiagServerInterfaces(), nullptr);
    port::testing::LogCapture log;
    int operations = 0;
    for (auto *table : {ujoYqaStk_getFitnessServerInterfaces(), ujoYqaStk_getFitnessClientInterfaces(),
                        ujoYqaStk_getFitnessCommonInterfaces(), ujoYqaStk_getFirmwareClientInterfaces(),
                        ujoApp_getMetricsServerInterfaces()}) {
        for (ujoYqaDisabledOperation_t operation : table->slot) {
            if (operation == nullptr) continue;
            EXPECT_EQ(operation(nullptr), YQA_STATUS_UNSUPPORTED);
            ++operations;
        }
    }
    EXPECT_EQ(operations, 6 + 4 + 4 + 6 + 3);
    for (const char *text : {"fitness server is disabled", "fitness client is disabled",
                             "firmware client is disabled", "Metrics server is disabled."})
        EXPECT_TRUE(log.contains(text)) << text;
    EXPECT_EQ(ujoYqaStk_getMetricsClientInterfaces()->slot[0](nullptr), YQA_STATUS_SUCCESS);
}

// Covers who frees a message on each refusal path. The handler is called by hand instead of
// through pump, because pump throws its result away.
TEST_F(StackTest, DispatcherRefusesUnknownEventsAndReleasesRefusedPosts) {
    port::testing::LogCapture log;
    void *data = osMemAlloc(8);
    ASSERT_EQ(dispatcher->freeData(data), 0);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.front().event, 0u);
    Queued q = queue.front();
    // Drops the queue entry without freeing the message, which the local copy still points to and
    // which is deleted further down.
    queue.clear();
    EXPECT_EQ(q.handler(q.event, q.message), -1);
    EXPECT_TRUE(log.contains("Invalid Event ID"));
    osMemFree(q.message->data);  // refused before it would be freed
    delete q.message;
    // A null pointer is refused with -11 straight away, as is a null message given to the handler.
    EXPECT_EQ(dispatcher->freeData(nullptr), -11);
    EXPECT_EQ(gw.dispatcherHandler(700, nullptr), -11);

    refusePosts = true;
    ujoYqaDispatcherMsg_t *m = dispatcher->getMsg();
    // When the host refuses, the stack itself returns the message through release, which frees it.
    // The pointer must not be used after this call.
    EXPECT_NE(dispatcher->post(705, m), 0);
    EXPECT_EQ(released, 1);

    // Without the host's post function nothing is lost either.
    static const ujoYqaDispatcherOps_t noPost = {nullptr, allocate, release};
    ASSERT_EQ(dispatcher->setOperations(&noPost), 0);
    EXPECT_EQ(dispatcher->post(705, dispatcher->getMsg()), -25);
    EXPECT_EQ(released, 2);
}

// Follows a device from its first offer to a client's connection. The exchange runs as commands
// 20, 21 and 28 in that order, and the public record is then compared at fixed offsets with what
// Accessory::answer supplied.
TEST_F(StackTest, SetUpExchangeMakesTheDeviceAvailable) {
    // Starts at 9, a value the test does not expect back, so that a registration which failed to
    // write the id would show up in the later connect call.
    uint8_t client = 9;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    const uint16_t handle = bringUp();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, YQA_TRANSPORT_CMD_CONNECT);
    EXPECT_EQ(commands[0].value, YQA_CONNECT_MODE_CONNECT);
    EXPECT_EQ(accessory.commandsGot(), (std::vector<uint32_t>{20, 21, 28}));
    ASSERT_FALSE(deviceEvents.empty());
    const DeviceEvent &last = deviceEvents.back();
    EXPECT_EQ(last.state, YQA_DEVICE_AVAILABLE);  // client 0 has not connected it
    EXPECT_EQ(last.name, "Ridge Buds");
    EXPECT_EQ(last.limit, 8000);
    EXPECT_EQ(last.setupComplete, 1);

    uint8_t record[YQA_PUBLIC_DEVICE_SIZE] = {};
    ASSERT_EQ(stack->stackGetDevice(handle, record), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(record + 24), "RB-200");
    EXPECT_STREQ(reinterpret_cast<char *>(record + 46), "SN-12345");
    EXPECT_EQ(record[72], 0x51);
    EXPECT_EQ(record[80], 7);
    EXPECT_EQ(record[84], 9);
    EXPECT_EQ(record[146], 0x3);  // BLE and RFCOMM
    EXPECT_EQ(record[153], 1);    // set-up needed
    EXPECT_EQ(std::memcmp(record + 156, kAddressA.data(), 6), 0);

    // Connecting after set-up reports the device connected at once.
    ASSERT_EQ(stack->stackConnectDevice(client, handle), 0);
    // Checked without a pump in between: the link already exists, so the event is raised during
    // the connect call itself.
    EXPECT_EQ(deviceEvents.back().state, YQA_DEVICE_CONNECTED);
    // An unknown handle is refused with an error instead of leaving the old record in place as if
    // it were the answer.
    EXPECT_EQ(stack->stackGetDevice(99, record), YQA_STATUS_INVALID_PARAMETERS);
}

// An accessory may refuse its configuration in three ways, and each must lead on to command 28
// with set-up reported complete. Every round ends with a disconnection and a deregistration, so
// the next bringUp runs the exchange from the start.
TEST_F(StackTest, ConfigurationRefusalsStillReachTheFeatures) {
    struct Case {
        const char *what;
        uint32_t command;
        uint32_t error;
    };
    for (const Case c : {Case{"bare answer to command 0", 0, 3}, Case{"error 3 on 21", 21, 3},
                         Case{"error 1 on 21", 21, 1}}) {
        SCOPED_TRACE(c.what);
        accessory.got.clear();
        accessory.answerConfiguration = false;
        accessory.configurationCommand = c.command;
        accessory.configurationError = c.error;
        // Cleared so that the final check cannot be satisfied by an event from the previous round.
        deviceEvents.clear();
        uint8_t client = 0;
        ASSERT_EQ(stack->stackRegisterClient(&client), 0);
        bringUp();
        EXPECT_EQ(accessory.commandsGot(), (std::vector<uint32_t>{20, 21, 28}));
        ASSERT_FALSE(deviceEvents.empty());
        EXPECT_EQ(deviceEvents.back().setupComplete, 1);
        postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
        pump();
        stack->stackDeregisterClient(client);
    }
}

// The last step of set-up may fail too. An error on command 28 still ends with the device
// available and not stuck half way.
TEST_F(StackTest, FeaturesRefusedMakeTheDeviceAvailable) {
    accessory.answerFeatures = false;
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    bringUp();
    ASSERT_FALSE(deviceEvents.empty());
    EXPECT_EQ(deviceEvents.back().state, YQA_DEVICE_AVAILABLE);
}

// Each packet breaks one rule, and the log line shows which check caught it. After a refusal the
// stack must ask for a disconnection and must not have sent a control message.
TEST_F(StackTest, VersionPacketRefusalsDisconnect) {
    struct Case {
        const char *what;
        Bytes packet;
        const char *log;
    };
    // Starts from a valid packet and changes its second byte, so the identifier is the only thing
    // that can be refused.
    Bytes badUuid = versionPacket(3, 0, 64, 100);
    badUuid[1] = 0x04;
    const std::vector<Case> cases = {
        {"minor 1", versionPacket(3, 1, 64, 100), "Unsupported Minor Version"},
        {"major 2", versionPacket(2, 0, 64, 100), "Unsupported Major Version"},
        {"no transaction length", versionPacket(3, 0, 64, 0), "Insufficient Transaction Length"},
        {"short", Bytes(19, 0xFE), "Malformed Version Packet"},
        {"uuid", badUuid, "UUID Mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        port::testing::LogCapture log;
        commands.clear();
        accessory.got.clear();
        bringUp(c.packet);
        EXPECT_TRUE(log.contains(c.log));
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().command, YQA_TRANSPORT_CMD_CONNECT);
        EXPECT_EQ(commands.back().value, YQA_CONNECT_MODE_DISCONNECT);
        EXPECT_TRUE(accessory.got.empty());
        // The transport model does not drop the link when told to, so the disconnection is
        // reported by hand. Without it the next case would begin with a link that still counts as
        // connected.
        postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
        pump();
    }
}

// The link opens and closes before a version packet arrives. Both states are posted before pump,
// so the stack handles them back to back, and the waiting client is told that the connection could
// not be made.
TEST_F(StackTest, DisconnectionBeforeHandshakeReportsStatusSix) {
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    adapterUp();
    ASSERT_EQ(stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, kAddressA.data(), 0, nullptr), 0);
    pump();
    ASSERT_EQ(stack->stackConnectDevice(client, 1), 0);
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 1);
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    ASSERT_FALSE(deviceEvents.empty());
    EXPECT_EQ(deviceEvents.back().state, YQA_DEVICE_DISCONNECTED);
    EXPECT_EQ(deviceEvents.back().status, YQA_STATUS_UNABLE_TO_CONNECT);
}

TEST_F(StackTest, SecondTransportBecomesActiveOnlyAfterTheFirstDrops) {
    // A kept device that knows its addresses on BLE and RFCOMM.
    DeviceRecord kept;
    deviceStorageInit(kept);
    // A handle of 4 in a table with one device shows that the kept handle is used as stored and
    // not assigned again from 1.
    kept.handle = 4;
    std::strcpy(kept.name, "Twin");
    kept.preferred = YQA_TRANSPORT_BLE;
    kept.slots[YQA_TRANSPORT_BLE].address = kAddressA;
    kept.slots[YQA_TRANSPORT_RFCOMM].address = kAddressB;
    deviceStorageSave(&kept, 1);
    // Initialising again makes the stack read the record saved above. The transports are then
    // registered anew, as in SetUp.
    ASSERT_EQ(stack->stackInit(onEvent, 77), 0);
    ASSERT_EQ(ujoYqaStk_getTransportInterfaces()->transportInit(YQA_TRANSPORT_BLE, onCommand, this), 0);
    ASSERT_EQ(ujoYqaStk_getTransportInterfaces()->transportInit(YQA_TRANSPORT_RFCOMM, onCommand, this), 0);
    ASSERT_EQ(stack->stackGetDeviceCount(), 1);

    // Reads the address of the active transport from bytes 156 to 161 of the public record, which
    // is how the test sees a switch without looking inside the gateway.
    auto current = [&] {
        uint8_t bytes[YQA_PUBLIC_DEVICE_SIZE];
        EXPECT_EQ(stack->stackGetDevice(4, bytes), 0);
        return Address{bytes[156], bytes[157], bytes[158], bytes[159], bytes[160], bytes[161]};
    };
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 1);
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_RFCOMM, kAddressB, 1);
    pump();
    // Both links belong to one device, since the kept record lists both addresses. The first one
    // connected stays active while the second stands by.
    EXPECT_EQ(stack->stackGetDeviceCount(), 1);
    EXPECT_EQ(current(), kAddressA);
    port::testing::LogCapture log;
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    EXPECT_TRUE(log.contains("New Active Transport [1]"));
    EXPECT_EQ(current(), kAddressB);
    // A second disconnection of the same link is logged and otherwise ignored; it must not disturb
    // the transport that has taken over.
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    EXPECT_TRUE(log.contains("Duplicate Disconnection Complete"));
}

// The link is shared: it closes when the last client lets go and not before. The first client
// still gets its own disconnected event although no transport command is issued.
TEST_F(StackTest, TwoClientsShareADeviceAndANinthIsRefused) {
    uint8_t a = 0, b = 0;
    ASSERT_EQ(stack->stackRegisterClient(&a), 0);
    ASSERT_EQ(stack->stackRegisterClient(&b), 0);
    bringUp();
    ASSERT_EQ(stack->stackConnectDevice(a, 1), 0);
    ASSERT_EQ(stack->stackConnectDevice(b, 1), 0);
    commands.clear();
    deviceEvents.clear();
    ASSERT_EQ(stack->stackDisconnectDevice(a, 1), 0);
    pump();
    EXPECT_TRUE(commands.empty());  // the link stays for client b
    EXPECT_EQ(statesFor(a), std::vector<uint32_t>{YQA_DEVICE_DISCONNECTED});
    EXPECT_TRUE(statesFor(b).empty());

    ASSERT_EQ(stack->stackDisconnectDevice(b, 1), 0);
    pump();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value, YQA_CONNECT_MODE_DISCONNECT);

    uint8_t id = 0;
    // Two clients are registered already, so counting from 2 fills the remaining places. The next
    // registration must report a full table, and 8 lies just past the valid ids.
    for (int i = 2; i < YQA_MAX_CLIENTS; ++i) ASSERT_EQ(stack->stackRegisterClient(&id), 0);
    EXPECT_EQ(stack->stackRegisterClient(&id), YQA_STATUS_MEMORY_FULL);
    EXPECT_EQ(stack->stackDeregisterClient(8), YQA_STATUS_INVALID_PARAMETERS);
}

// Sends data from client to accessory and back, with the refusals in between. The client must be
// connected to the device first, which the send before stackConnectDevice shows.
TEST_F(StackTest, ClientDataBothWaysAndItsRefusals) {
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    bringUp();
    // 300 bytes do not fit packets of 64, so the message is split into at least five of them and
    // has to be put together again on the other side.
    Bytes payload(300);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
    ujoYqaDataMessage_t message = {1, kStreamVoice, 0, static_cast<uint16_t>(payload.size()), payload.data()};
    uint8_t sequence = 0;
    EXPECT_EQ(stack->stackSendData(client, &message, &sequence), YQA_STATUS_INVALID_PARAMETERS);  // not connected

    ASSERT_EQ(stack->stackConnectDevice(client, 1), 0);
    ASSERT_EQ(stack->stackSendData(client, &message, &sequence), 0);
    pump();
    ASSERT_EQ(accessory.data.size(), 1u);
    EXPECT_EQ(accessory.data[0].first, kStreamVoice);
    EXPECT_EQ(accessory.data[0].second, payload);
    ASSERT_EQ(sentReports.size(), 1u);
    EXPECT_EQ(sentReports[0], std::make_pair(client, sequence));

    for (uint32_t stream : {0u, 2u, 5u}) {
        message.stream = stream;
        EXPECT_EQ(stack->stackSendData(client, &message, &sequence), YQA_STATUS_INVALID_PARAMETERS) << stream;
    }
    message.stream = kStreamVoice;
    // One byte more than the 8000 announced in the version packet. This gives a different error
    // from the empty message below, which is an invalid parameter.
    Bytes tooLarge(8001, 1);
    message.length = static_cast<uint16_t>(tooLarge.size());
    message.bytes = tooLarge.data();
    EXPECT_EQ(stack->stackSendData(client, &message, &sequence), YQA_STATUS_UNSUPPORTED);
    message.length = 0;
    EXPECT_EQ(stack->stackSendData(client, &message, &sequence), YQA_STATUS_INVALID_PARAMETERS);

    const Bytes up = {1, 2, 3, 4, 5};
    // The opposite direction: bytes from the accessory on the voice stream reach the client that
    // holds the connection.
    accessory.sendData(kStreamVoice, up);
    pump();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], std::make_pair(client, up));
}

// Here the accessory asks and the stack answers from the local information set by the host. The
// test also covers how that information is cut to the room available.
TEST_F(StackTest, AccessoryQuestionsAreAnswered) {
    uint8_t local[YQA_LOCAL_INFORMATION_SIZE] = {};
    std::strcpy(reinterpret_cast<char *>(local), "Kitchen Speaker!!");  // longer than the field
    // Has to follow the name. The 17 characters above run over into bytes 16 and 17, and this text
    // overwrites them. Byte 15 still holds the first exclamation mark until the stack cuts the
    // name there, leaving "Kitchen Speaker".
    std::strcpy(reinterpret_cast<char *>(local + 16), "speaker");
    std::strcpy(reinterpret_cast<char *>(local + 38), "G0001");
    local[60] = 0x21;
    local[64] = 12;  // more properties than there is room for
    local[68] = 4;
    local[72] = 6;
    // Bits 0 and 2 are set, so the answer lists two transports, and the second entry is number 2.
    local[132] = 0x5;  // BLE and iAP
    ASSERT_EQ(stack->stackSetDeviceInformation(local), 0);
    uint8_t back[YQA_LOCAL_INFORMATION_SIZE] = {};
    // Reading the information back shows the corrected values: a terminated name and a property
    // count reduced from 12 to 8.
    ASSERT_EQ(stack->stackGetDeviceInformation(back), 0);
    EXPECT_EQ(back[15], 0);
    EXPECT_EQ(back[64], 8);

    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    accessory.answerFeatures = false;
    accessory.features = 0;
    bringUp();
    accessory.got.clear();
    // This request has a command but no payload, and it is still answered. A payload is optional,
    // but one that is present has to match its command.
    accessory.send(*blank(20));
    auto features = blank(28);
    features->which_payload = 28;
    accessory.send(*features);
    auto inconsistent = blank(20);
    // Command 20 with the payload of command 28. The mismatch gets error 3, as does the unknown
    // command 200 that follows.
    inconsistent->which_payload = 28;
    accessory.send(*inconsistent);
    accessory.send(*blank(200));
    // Cleared before the pump because bringUp has already reported the device available. The event
    // checked at the end must come from the accessory's own question.
    deviceEvents.clear();
    pump();

    ASSERT_EQ(accessory.got.size(), 4u);
    const Response &info = accessory.got[0]->payload.response;
    ASSERT_EQ(info.which_payload, Response_device_information_tag);
    EXPECT_STREQ(info.payload.device_information.name, "Kitchen Speaker");
    EXPECT_STREQ(info.payload.device_information.serial_number, "G0001");
    ASSERT_EQ(info.payload.device_information.supported_transports_count, 2);
    EXPECT_EQ(info.payload.device_information.supported_transports[1], 2u);
    const Response &feat = accessory.got[1]->payload.response;
    ASSERT_EQ(feat.which_payload, Response_device_features_tag);
    EXPECT_EQ(feat.payload.device_features.features, 0x21u);
    EXPECT_EQ(feat.payload.device_features.feature_properties_count, 8);
    EXPECT_EQ(feat.payload.device_features.feature_properties[0].property, 6u);
    EXPECT_EQ(accessory.got[2]->payload.response.error_code, 3u);
    EXPECT_EQ(accessory.got[3]->payload.response.error_code, 3u);
    // Asking for the gateway's features also makes the device available.
    ASSERT_FALSE(deviceEvents.empty());
    EXPECT_EQ(deviceEvents.front().state, YQA_DEVICE_AVAILABLE);
}

TEST_F(StackTest, UndecodableEnvelopesAreDroppedWithoutAnswer) {
    bringUp();
    accessory.got.clear();
    port::testing::LogCapture log;
    // These bytes bypass encode() and go straight onto the control stream, so the framing is valid
    // and the failure lies in the envelope alone.
    accessory.sendData(kStreamControl, Bytes{0x08, 0xFF});  // a varint that never ends
    accessory.sendData(kStreamControl, Bytes{0x4A, 0x50, 0x01});  // a response longer than the bytes
    pump();
    EXPECT_TRUE(accessory.got.empty());
    EXPECT_EQ(log.count("Control Decode Failed"), 2u);
}

// A scan asked for without an adapter is remembered and started when one appears. The test then
// follows an advertisement to a device handle and stops the scan again.
TEST_F(StackTest, ScanDeferredUntilTheAdapterIsUp) {
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    const ujoYqaDiscoveryInterfaces_t *discovery = ujoYqaStk_getDiscoveryInterfaces();
    // Client 5 was not registered, so nothing may be remembered for it.
    EXPECT_EQ(discovery->startDiscovery(5, 0, nullptr), YQA_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(discovery->startDiscovery(client, 0, nullptr), 0);
    pump();
    EXPECT_TRUE(commands.empty());
    adapterUp();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, YQA_TRANSPORT_CMD_DISCOVERY);
    EXPECT_EQ(commands[0].value, 1u);

    // An advertisement with service data reaches the client, and its hash
    // gives a device handle.
    const Bytes ad = {0x02, 0x01, 0x06, 0x03, 0x03, 0x2D, 0xFE, 0x0E, 0x16, 0x2D, 0xFE, 0x34, 0x12,
                      0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x09, 'B',
                      'u', 'd', 's'};
    postEvent(YQA_DISPATCH_DISCOVERED, YQA_TRANSPORT_BLE, kAddressB, 0, &ad);
    pump();
    ASSERT_EQ(discovered.size(), 1u);
    EXPECT_EQ(discovered[0].first, client);
    const std::string hash(reinterpret_cast<const char *>(discovered[0].second.data() + 44));
    ASSERT_EQ(hash.size(), kHashLength);
    // A handle of 0 means no device. The hash must have its full length and contain valid
    // characters; one cut to 25 characters or beginning with "zz" is refused.
    EXPECT_EQ(discovery->getDeviceHandle(hash.substr(0, 25).c_str()), 0);
    EXPECT_EQ(discovery->getDeviceHandle(("zz" + hash.substr(2)).c_str()), 0);
    const uint16_t handle = discovery->getDeviceHandle(hash.c_str());
    EXPECT_NE(handle, 0);
    // One device exists after three lookups, so the two refused hashes have added nothing to the
    // table.
    EXPECT_EQ(stack->stackGetDeviceCount(), 1);

    // The last registration gone stops the scan.
    commands.clear();
    ASSERT_EQ(discovery->stopDiscovery(client), 0);
    pump();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value, 0u);
}

TEST_F(StackTest, DeferredConnectionStartsWhenTheAdapterComesUp) {
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    // Both the offer and the connect request are accepted while the adapter is down, but no
    // transport command may go out yet.
    ASSERT_EQ(stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, kAddressA.data(), 0, nullptr), 0);
    ASSERT_EQ(stack->stackConnectDevice(client, 1), 0);
    pump();
    EXPECT_TRUE(commands.empty());
    adapterUp();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, YQA_TRANSPORT_CMD_CONNECT);
    EXPECT_EQ(commands[0].address, kAddressA);

    // The adapter going down while the request waits cancels it.
    postEvent(YQA_DISPATCH_ADAPTER_STATE, YQA_TRANSPORT_BLE, {}, 0);
    pump();
    EXPECT_EQ(statesFor(client), std::vector<uint32_t>{YQA_DEVICE_DISCONNECTED});
}

// Checks the beacon before a device is created. The first two are refused and leave the table
// empty. The third differs from the second in its last byte and leads to an unsecured connection
// without a client asking for it.
TEST_F(StackTest, ControlBeaconsAreChecked) {
    adapterUp();
    const Bytes shortBeacon = {0, 2, 0, 0, 0, 0};
    const Bytes otherTransport = {0, 0, 0, 2, 0, 0, 0x01};
    const Bytes unsecured = {0, 0, 0, 2, 0, 0, 0x04};
    EXPECT_EQ(stack->stackDeviceAvailable(0, kAddressA.data(), 6, shortBeacon.data()), 5);
    EXPECT_EQ(stack->stackDeviceAvailable(0, kAddressA.data(), 7, otherTransport.data()), 5);
    EXPECT_EQ(stack->stackGetDeviceCount(), 0);
    ASSERT_EQ(stack->stackDeviceAvailable(0, kAddressA.data(), 7, unsecured.data()), 0);
    pump();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].value, YQA_CONNECT_MODE_UNSECURED);
    uint8_t bytes[YQA_PUBLIC_DEVICE_SIZE];
    ASSERT_EQ(stack->stackGetDevice(1, bytes), 0);
    EXPECT_EQ(bytes[144], 2);

    // An unsecured device is forgotten when its link drops.
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 1);
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    EXPECT_EQ(stack->stackGetDeviceCount(), 0);
}

// Fills the table with addresses that differ in their last byte, then offers one more. The refusal
// must leave the count as it was.
TEST_F(StackTest, FullTableRefusesANewAccessory) {
    port::testing::LogCapture log;
    Address address = kAddressA;
    for (int i = 0; i < YQA_MAX_DEVICES; ++i) {
        address[5] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, address.data(), 0, nullptr), 0) << i;
    }
    address[5] = 0xF0;
    EXPECT_EQ(stack->stackDeviceAvailable(YQA_TRANSPORT_BLE, address.data(), 0, nullptr), 5);
    EXPECT_TRUE(log.contains("Out Of Registrations"));
    EXPECT_EQ(stack->stackGetDeviceCount(), YQA_MAX_DEVICES);
    std::vector<uint8_t> all(YQA_PUBLIC_DEVICE_SIZE * 70);
    // There is room for 70 records, but the result is the number copied, bounded by the devices
    // present. With room for three, it stops at three.
    EXPECT_EQ(stack->stackGetDevices(all.data(), 70), YQA_MAX_DEVICES);
    EXPECT_EQ(stack->stackGetDevices(all.data(), 3), 3);
    EXPECT_EQ(all[2 * YQA_PUBLIC_DEVICE_SIZE], 3);  // handles in table order
}

TEST_F(StackTest, KeptDevicesSurviveARestart) {
    bringUp();
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    EXPECT_EQ(stack->stackGetDeviceCount(), 1);
    {
        // A second gateway stands in for a restarted process. The name it reports was learned
        // during set-up, so it must have been stored then and not just held in memory.
        Gateway restarted;
        ASSERT_EQ(stack->stackInit(onEvent, 77), 0);
        EXPECT_EQ(stack->stackGetDeviceCount(), 1);
        uint8_t bytes[YQA_PUBLIC_DEVICE_SIZE];
        ASSERT_EQ(stack->stackGetDevice(1, bytes), 0);
        EXPECT_STREQ(reinterpret_cast<char *>(bytes + 8), "Ridge Buds");
    }
}

TEST_F(StackTest, BondLossForgetsTheDevice) {
    bringUp();
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    deviceEvents.clear();
    // A security state of 0 stands for a lost bond. The device leaves the table, and the client is
    // told although it registered after set-up and never connected.
    postEvent(YQA_DISPATCH_SECURITY_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    EXPECT_EQ(stack->stackGetDeviceCount(), 0);
    ASSERT_FALSE(deviceEvents.empty());
    EXPECT_EQ(deviceEvents.back().state, YQA_DEVICE_RELEASED);
}

// The version packet offers 19, one below the smallest accepted size. A later size change on the
// same link is still honoured, so the packet size becomes 185.
TEST_F(StackTest, MtuBelowTwentyIsRefused) {
    port::testing::LogCapture log;
    bringUp(versionPacket(3, 0, 19, 500));
    EXPECT_TRUE(log.contains("MTU Too Small (19)"));
    postEvent(YQA_DISPATCH_MTU_CHANGED, YQA_TRANSPORT_BLE, kAddressA, 185);
    pump();
    EXPECT_EQ(gw.packetSize(1), 185);
}

// Subscriptions decide who receives commands, not who may send them. Client b sends in category 9
// without a subscription, while an incoming command of category 8 reaches b alone because b
// subscribed to it.
TEST_F(StackTest, CustomCommandsByCategory) {
    const ujoYqaCustomCommandInterfaces_t *custom = ujoYqaStk_getCustomCommandInterfaces();
    uint8_t a = 0, b = 0;
    ASSERT_EQ(stack->stackRegisterClient(&a), 0);
    ASSERT_EQ(stack->stackRegisterClient(&b), 0);
    ASSERT_EQ(custom->subscribe(a, 7), 0);
    EXPECT_EQ(custom->subscribe(a, 7), YQA_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(custom->subscribe(b, 8), 0);
    EXPECT_EQ(custom->unsubscribe(a, 8), YQA_STATUS_INVALID_PARAMETERS);
    bringUp();

    const Bytes command = {0xC0, 0xFF, 0xEE};
    // One byte over the limit is refused here, and a command of exactly the limit is accepted and
    // must arrive whole.
    const Bytes tooLong(YQA_CUSTOM_COMMAND_MAX + 1, 1);
    uint8_t sequence = 0;
    EXPECT_EQ(custom->sendCommand(a, 1, 7, static_cast<uint16_t>(tooLong.size()), tooLong.data(), 0, &sequence),
              YQA_STATUS_INVALID_PARAMETERS);
    const Bytes longest(YQA_CUSTOM_COMMAND_MAX, 2);
    ASSERT_EQ(custom->sendCommand(a, 1, 7, static_cast<uint16_t>(longest.size()), longest.data(), 0, &sequence), 0);
    uint8_t acked = 0;
    ASSERT_EQ(custom->sendCommand(b, 1, 9, 3, command.data(), 1, &acked), 0);
    // Nothing has been delivered since the two sends, so clearing here removes the set-up
    // envelopes and leaves just the two commands after the pump.
    accessory.got.clear();
    pump();
    ASSERT_EQ(accessory.got.size(), 2u);
    const IssueRemoteCommand &first = accessory.got[0]->payload.issue_remote_command;
    EXPECT_EQ(accessory.got[0]->command, 164u);
    EXPECT_EQ(first.category, 7u);
    EXPECT_EQ(Bytes(first.command.bytes, first.command.bytes + first.command.size), longest);
    // The first completes when sent, the second on the accessory's acknowledgement.
    EXPECT_EQ(customSent, (std::vector<CustomSent>{{a, 0, sequence}, {b, 0, acked}}));

    auto incoming = blank(164);
    incoming->which_payload = 164;
    incoming->payload.issue_remote_command.category = 8;
    incoming->payload.issue_remote_command.command.size = 3;
    std::memcpy(incoming->payload.issue_remote_command.command.bytes, command.data(), 3);
    accessory.send(*incoming);
    accessory.got.clear();
    pump();
    ASSERT_EQ(customReceived.size(), 1u);
    EXPECT_EQ(customReceived[0].client, b);
    EXPECT_EQ(customReceived[0].category, 8);
    EXPECT_EQ(customReceived[0].bytes, command);
    EXPECT_TRUE(accessory.got.empty());  // no response to a custom command
}

// A pairing conversation belongs to one client at a time. Before that client is fixed, messages
// from the accessory go to everyone; a client's first send binds it, and the others are refused
// until then on.
TEST_F(StackTest, CloudPairingRelaysBetweenOneClientAndTheAccessory) {
    const ujoYqaCloudPairingInterfaces_t *pairing = ujoYqaStk_getCloudPairingInterfaces();
    uint8_t a = 0, b = 0;
    ASSERT_EQ(stack->stackRegisterClient(&a), 0);
    ASSERT_EQ(stack->stackRegisterClient(&b), 0);
    bringUp();

    // From the accessory with no client bound: every client gets it.
    auto incoming = blank(375);
    incoming->which_payload = 375;
    incoming->payload.cloud_pairing_msg.message.size = YQA_CLOUD_PAIRING_MAX;
    std::memset(incoming->payload.cloud_pairing_msg.message.bytes, 0x5A, YQA_CLOUD_PAIRING_MAX);
    accessory.send(*incoming);
    accessory.got.clear();
    pump();
    ASSERT_EQ(pairingReceived.size(), 2u);
    EXPECT_EQ(pairingReceived[0].first, a);
    EXPECT_EQ(pairingReceived[1].first, b);
    EXPECT_EQ(pairingReceived[1].second, Bytes(YQA_CLOUD_PAIRING_MAX, 0x5A));
    ASSERT_EQ(accessory.got.size(), 1u);
    EXPECT_EQ(accessory.got[0]->payload.response.error_code, 0u);

    ujoYqaCloudPairingMsg_t message{};
    message.length = 201;
    EXPECT_EQ(pairing->sendMsg(a, 1, &message), YQA_STATUS_INVALID_PARAMETERS);
    message.length = 4;
    std::memcpy(message.bytes, "pair", 4);
    // The accessory answers with error 3, which the client sees as status -6 in the sent event.
    accessory.pairingAnswer = 3;
    ASSERT_EQ(pairing->sendMsg(a, 1, &message), 0);
    EXPECT_EQ(pairing->setClient(b, 1), YQA_STATUS_BUSY);
    EXPECT_EQ(pairing->sendMsg(b, 1, &message), YQA_STATUS_INVALID_PARAMETERS);  // a is bound
    pump();
    EXPECT_EQ(pairingSent, (std::vector<std::pair<uint8_t, int32_t>>{{a, -6}}));

    // A disconnection with a message pending ends it with -38.
    accessory.pairingAnswer = -1;
    ASSERT_EQ(pairing->sendMsg(a, 1, &message), 0);
    pump();
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    ASSERT_EQ(pairingSent.size(), 2u);
    EXPECT_EQ(pairingSent[1], std::make_pair(a, -38));
    EXPECT_EQ(pairing->sendMsg(a, 1, &message), YQA_STATUS_INVALID_PARAMETERS);  // not connected
}

// Describes a package with a single component, "main". The package version 42 and the component
// version 7 differ, so a mix-up between them would be noticed when the commit is checked.
ujoYqaFwInfo_t firmwareImage(uint32_t size) {
    ujoYqaFwInfo_t info{};
    info.version = 42;
    std::strcpy(info.name, "ridge-fw");
    std::strcpy(info.locale, "en-GB");
    info.count = 1;
    std::strcpy(info.components[0].name, "main");
    info.components[0].version = 7;
    info.components[0].size = size;
    return info;
}

// Makes an image whose 256-byte stretches differ. Without the part from i >> 8, bytes 0 and 1024
// would both be 0 and swapped blocks would go unnoticed; with it they are 0 and 4.
Bytes imageBytes(size_t size) {
    Bytes image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
    return image;
}

// Covers accessories that refuse the preferences request, either by name or with a bare error. The
// stack reports the request as unsupported and then still carries the image chunk by chunk, ending
// with a commit.
TEST_F(StackTest, FallbackFirmwareUpdateDeliversTheImage) {
    struct Case {
        const char *what;
        bool bare;
        bool chunksAskForAck;
    };
    for (const Case c : {Case{"error 3 on command 91", false, true}, Case{"bare answer to command 0", true, false}}) {
        SCOPED_TRACE(c.what);
        const ujoYqaFirmwareInterfaces_t *fw = ujoYqaStk_getFirmwareInterfaces();
        uint8_t client = 0;
        ASSERT_EQ(stack->stackRegisterClient(&client), 0);
        accessory.preferencesError = 3;
        accessory.preferencesBare = c.bare;
        accessory.firmware.clear();
        firmwareEvents.clear();
        bringUp();
        const Bytes image = imageBytes(2500);
        const ujoYqaFwInfo_t info = firmwareImage(static_cast<uint32_t>(image.size()));
        ASSERT_EQ(fw->updatePreferences(client, 1, &info, nullptr, 0), 0);
        pump();
        ASSERT_EQ(firmwareIds(), std::vector<uint32_t>{5});
        EXPECT_EQ(firmwareEvents[0].status, YQA_STATUS_UNSUPPORTED);

        ujoYqaFwTransfer_t request{};
        std::strcpy(request.name, "main");
        request.size = static_cast<uint32_t>(image.size());
        ASSERT_EQ(fw->startComponentUpdate(client, 1, &request), 0);
        pump();
        // Cleared so that the header check below sees packets from the chunks and not from the
        // set-up.
        allPackets.clear();
        std::vector<uint8_t> sequences;
        // 2500 bytes in steps of 400 make seven chunks, six full ones and a last one of 100.
        for (size_t at = 0; at < image.size(); at += 400) {
            ujoYqaFwTransfer_t chunk{};
            chunk.ack = 1;
            chunk.length = static_cast<uint16_t>(std::min<size_t>(400, image.size() - at));
            chunk.bytes = image.data() + at;
            uint8_t sequence = 0;
            ASSERT_EQ(fw->updateComponent(client, 1, &chunk, &sequence), 0) << at;
            uint8_t refused = 0;
            // One chunk may be in flight at a time. The second call is refused until pump has let
            // the first complete, so the sender has to wait for its report.
            EXPECT_EQ(fw->updateComponent(client, 1, &chunk, &refused), YQA_STATUS_UNSPECIFIED);  // in flight
            pump();
            sequences.push_back(sequence);
        }
        EXPECT_EQ(accessory.firmware, image);
        // The upper half of the first byte is the stream, and bit 0x02 of the second byte asks for
        // an acknowledgement. After a bare error the stack leaves that bit off, although each
        // chunk requested it.
        for (const Bytes &packet : allPackets)
            if (packet[0] >> 4 == kStreamFirmware) EXPECT_EQ((packet[1] & 0x02) != 0, c.chunksAskForAck);
        // Every chunk reported, then the component finished.
        ASSERT_EQ(firmwareEvents.size(), 1 + sequences.size() + 1);
        for (size_t i = 0; i < sequences.size(); ++i) {
            EXPECT_EQ(firmwareEvents[1 + i].id, 2u);
            EXPECT_EQ(firmwareEvents[1 + i].status, 0);
            EXPECT_EQ(firmwareEvents[1 + i].sequence, sequences[i]);
        }
        EXPECT_EQ(firmwareEvents.back().id, 3u);
        EXPECT_EQ(firmwareEvents.back().status, 0);

        firmwareEvents.clear();
        accessory.got.clear();
        ASSERT_EQ(fw->commitFirmware(client, 1, &info, 1), 0);
        pump();
        ASSERT_EQ(accessory.commandsGot(), std::vector<uint32_t>{95});
        EXPECT_TRUE(accessory.got[0]->payload.apply_firmware.flag);
        EXPECT_EQ(accessory.got[0]->payload.apply_firmware.firmware_information.version, 42u);
        EXPECT_EQ(firmwareIds(), (std::vector<uint32_t>{4, 4}));  // confirmed, then applied
        postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
        pump();
        stack->stackDeregisterClient(client);
    }
}

// The regular path, where the accessory answers the preferences and acknowledges whole segments.
// Along the way it checks that an update belongs to the client that started it.
TEST_F(StackTest, FirmwareSegmentsWithPreferencesAnswered) {
    const ujoYqaFirmwareInterfaces_t *fw = ujoYqaStk_getFirmwareInterfaces();
    uint8_t client = 0, other = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    ASSERT_EQ(stack->stackRegisterClient(&other), 0);
    accessory.features = 0x41;
    bringUp();
    const ujoYqaFwInfo_t info = firmwareImage(600);
    ujoYqaFwTransfer_t request{};
    std::strcpy(request.name, "main");
    request.size = 600;
    // A component cannot start before the preferences have opened an update for this device.
    EXPECT_EQ(fw->startComponentUpdate(client, 1, &request), YQA_STATUS_UNSPECIFIED);  // nothing in progress
    ASSERT_EQ(fw->updatePreferences(client, 1, &info, nullptr, 0), 0);
    // The first request has not been pumped yet, so it is still open and the second one meets it.
    EXPECT_EQ(fw->updatePreferences(client, 1, &info, nullptr, 0), YQA_STATUS_BUSY);
    pump();
    ASSERT_EQ(firmwareIds(), std::vector<uint32_t>{5});
    EXPECT_EQ(firmwareEvents[0].status, 0);
    EXPECT_EQ(firmwareEvents[0].names, (std::vector<std::string>{"main", "dsp"}));

    // A signature the accessory cannot take (no feature 0x10) is dropped.
    std::memset(request.signature, 'S', 64);
    ASSERT_EQ(fw->startComponentUpdate(client, 1, &request), 0);
    EXPECT_EQ(fw->startComponentUpdate(other, 1, &request), YQA_STATUS_UNSPECIFIED);
    accessory.got.clear();
    pump();
    ASSERT_EQ(accessory.commandsGot(), std::vector<uint32_t>{94});
    EXPECT_STREQ(accessory.got[0]->payload.update_component_segment.signature, "");

    const Bytes image = imageBytes(600);
    firmwareEvents.clear();
    // Two segments of 300 bytes. The segment and its chunk are both queued before the pump; the
    // accessory answers command 94 after the bytes are in, and that answer brings the event.
    for (uint32_t offset = 0; offset < 600; offset += 300) {
        ujoYqaFwTransfer_t segment{};
        segment.offset = offset;
        segment.length = 300;
        ASSERT_EQ(fw->startComponentUpdate(client, 1, &segment), 0);
        ujoYqaFwTransfer_t chunk{};
        chunk.length = 300;
        chunk.bytes = image.data() + offset;
        uint8_t sequence = 0;
        EXPECT_EQ(fw->updateComponent(other, 1, &chunk, &sequence), YQA_STATUS_UNSPECIFIED);  // not its update
        ASSERT_EQ(fw->updateComponent(client, 1, &chunk, &sequence), 0);
        pump();
        ASSERT_FALSE(firmwareEvents.empty());
        EXPECT_EQ(firmwareEvents.back().id, 2u);  // on the accessory's answer to the segment
        EXPECT_EQ(firmwareEvents.back().sequence, sequence);
    }
    EXPECT_EQ(accessory.firmware, image);

    // A disconnection during the commit ends it with status 0.
    accessory.got.clear();
    firmwareEvents.clear();
    ASSERT_EQ(fw->commitFirmware(client, 1, &info, 0), 0);
    // Posted before the commit has been pumped, so the link goes while the answer is still
    // outstanding. The missing answer counts as success here.
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    ASSERT_FALSE(firmwareEvents.empty());
    EXPECT_EQ(firmwareEvents.back().id, 4u);
    EXPECT_EQ(firmwareEvents.back().status, 0);
}

// An information response that no client requested is passed to both, though neither has connected
// the device. The names list holds "pkg" alone, so the event carries the information structure and
// a component count of 0.
TEST_F(StackTest, FirmwareInformationGoesToEveryClient) {
    uint8_t a = 0, b = 0;
    ASSERT_EQ(stack->stackRegisterClient(&a), 0);
    ASSERT_EQ(stack->stackRegisterClient(&b), 0);
    bringUp();
    auto reply = blank(90);
    reply->which_payload = ControlEnvelope_response_tag;
    reply->payload.response.which_payload = Response_firmware_information_tag;
    FirmwareInformation &info = reply->payload.response.payload.firmware_information;
    info.version = 9;
    std::strcpy(info.package_name, "pkg");
    info.components_count = 1;
    std::strcpy(info.components[0].name, "main");
    accessory.send(*reply);
    pump();
    ASSERT_EQ(firmwareEvents.size(), 2u);
    EXPECT_EQ(firmwareEvents[0].client, a);
    EXPECT_EQ(firmwareEvents[1].client, b);
    EXPECT_EQ(firmwareEvents[1].names, std::vector<std::string>{"pkg"});
}

// Builds a manifest entry with the id stored by length and not terminated. The metadata is two
// bytes, 0xAB and the zero left by the initialisation.
ujoYqaBulkEntry_t bulkEntry(uint32_t category, const char *id) {
    ujoYqaBulkEntry_t entry{};
    entry.header.category = category;
    entry.header.idLength = static_cast<uint16_t>(std::strlen(id));
    std::memcpy(entry.header.id, id, entry.header.idLength);
    entry.metadataLength = 2;
    entry.metadata[0] = 0xAB;
    return entry;
}

// A template because the messages have separate types for their id fields, all with a size and a
// byte array. The id must fit the field; no length is checked here.
template <typename Id>
void setId(Id &field, const ujoYqaBulkHeader_t &header) {
    field.size = header.idLength;
    std::memcpy(field.bytes, header.id, header.idLength);
}

// Follows one object from the manifest to the checksum: the accessory asks for a list, requests an
// entry, gets it in blocks and reports completion. The numbers 8000 and 1024 are used together so
// the last block is a short one.
TEST_F(StackTest, BulkDataServerStreamsAnObjectInBlocks) {
    const ujoYqaBulkDataServerInterfaces_t *bds = ujoYqaStk_getBulkDataServerInterfaces();
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    bringUp();  // transaction limit 8000

    // The accessory asks for a category nobody has filled: the clients are asked.
    auto ask = blank(180);
    ask->which_payload = 180;
    ask->payload.get_bulk_data_manifest.value_1 = 3;
    accessory.send(*ask);
    pump();
    ASSERT_EQ(bulkServerIds, std::vector<uint32_t>{4});
    const ujoYqaBulkEntry_t entries[] = {bulkEntry(3, "log-a"), bulkEntry(3, "log-b"), bulkEntry(4, "other")};
    // The response to command 180 is expected after this point, so the stack holds it back until a
    // client has supplied the entries.
    accessory.got.clear();
    ASSERT_EQ(bds->sendManifestEntry(client, 1, 3, 3, entries), 0);
    pump();
    std::vector<uint32_t> indices;
    for (const auto &e : accessory.got)
        if (e->command == 181) indices.push_back(e->payload.bulk_data_manifest_entry.value_3);
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1}));  // the category 4 entry is left out
    EXPECT_EQ(accessory.got[0]->payload.response.error_code, 0u);

    // A second manifest request while this one runs is refused.
    accessory.got.clear();
    // The first manifest request is not yet finished, so the same question now gets error 7.
    accessory.send(*ask);
    pump();
    ASSERT_EQ(accessory.got.size(), 1u);
    EXPECT_EQ(accessory.got[0]->payload.response.error_code, 7u);

    auto request = blank(182);
    request->which_payload = 182;
    // Asks for the second entry, so the first one can serve below as a wrong id that initTransfer
    // must refuse.
    setId(request->payload.request_bulk_data_transfer.value_1, entries[1].header);
    request->payload.request_bulk_data_transfer.value_2 = 3;
    accessory.send(*request);
    pump();
    ASSERT_EQ(bulkServerIds.back(), 1u);
    EXPECT_EQ(bulkServerEvents.back().transactionLimit, 8000);

    // A block of 8001 would exceed the link's transaction limit of 8000 by one byte.
    EXPECT_EQ(bds->initTransfer(client, 1, &entries[1].header, 8000, 8001, 0, nullptr), YQA_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(bds->initTransfer(client, 1, &entries[0].header, 8000, 1024, 0, nullptr), YQA_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(bds->initTransfer(client, 1, &entries[1].header, 8000, 1024, 0, nullptr), 0);
    const Bytes object = imageBytes(8000);
    // 3000 bytes are not a whole number of 1024-byte blocks and do not reach the end of the
    // object. The 8000 accepted below are no multiple either, but they complete it.
    EXPECT_EQ(bds->startTransfer(1, 3000, object.data()), YQA_STATUS_INVALID_PARAMETERS);
    accessory.got.clear();
    accessory.data.clear();
    ASSERT_EQ(bds->startTransfer(1, 8000, object.data()), 0);
    pump();
    Bytes received;
    std::vector<size_t> blocks;
    for (const auto &d : accessory.data) {
        EXPECT_EQ(d.first, kStreamBulk);
        received.insert(received.end(), d.second.begin(), d.second.end());
        blocks.push_back(d.second.size());
    }
    EXPECT_EQ(received, object);
    // 8000 bytes are seven blocks of 1024, or 7168, and a rest of 832. The last event therefore
    // reports eight blocks and an offset of 7168, where the final block begins.
    ASSERT_EQ(blocks.size(), 8u);
    EXPECT_EQ(blocks.back(), 832u);
    // Each block is announced by its own command 183 on the control stream, so the count must
    // equal the number of blocks.
    size_t announced = 0;
    for (const auto &e : accessory.got) announced += e->command == 183;
    EXPECT_EQ(announced, 8u);
    ASSERT_EQ(bulkServerIds.back(), 2u);
    EXPECT_EQ(bulkServerEvents.back().blocksSent, 8u);
    EXPECT_EQ(bulkServerEvents.back().offset, 7u * 1024);

    auto complete = blank(184);
    complete->which_payload = 184;
    setId(complete->payload.bulk_data_transfer_complete.value_1, entries[1].header);
    complete->payload.bulk_data_transfer_complete.value_2 = 3;
    complete->payload.bulk_data_transfer_complete.value_3.size = 4;
    std::memcpy(complete->payload.bulk_data_transfer_complete.value_3.bytes, "\x01\x02\x03\x04", 4);
    accessory.send(*complete);
    pump();
    ASSERT_EQ(bulkServerIds.back(), 3u);
    EXPECT_EQ(bulkServerEvents.back().status, 0);
    EXPECT_EQ(bulkServerEvents.back().checksumLength, 4);
    EXPECT_EQ(bulkServerEvents.back().checksum[3], 4);
}

// A lost link must end the transfer and free what it held. The entry is added before the
// connection, so the manifest request can be served without asking the clients.
TEST_F(StackTest, BulkDataServerTransferCutByADisconnection) {
    const ujoYqaBulkDataServerInterfaces_t *bds = ujoYqaStk_getBulkDataServerInterfaces();
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    const ujoYqaBulkEntry_t entry = bulkEntry(5, "snap");
    ASSERT_EQ(bds->addManifestEntry(client, &entry), 0);
    bringUp();
    auto ask = blank(180);
    ask->which_payload = 180;
    ask->payload.get_bulk_data_manifest.value_1 = 5;
    accessory.send(*ask);
    auto request = blank(182);
    request->which_payload = 182;
    setId(request->payload.request_bulk_data_transfer.value_1, entry.header);
    request->payload.request_bulk_data_transfer.value_2 = 5;
    accessory.send(*request);
    pump();
    ASSERT_EQ(bds->initTransfer(client, 1, &entry.header, 4096, 1024, 0, nullptr), 0);
    const Bytes object = imageBytes(4096);
    // Hands over the first half of the object, two of its four blocks, and is not pumped, so the
    // transfer is under way when the link goes.
    ASSERT_EQ(bds->startTransfer(1, 2048, object.data()), 0);
    // The link drops while the first block is announced.
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    // The transfer no longer exists, so more data for it is refused, and the entry can be removed
    // again.
    EXPECT_EQ(bds->startTransfer(1, 2048, object.data()), YQA_STATUS_BUSY);
    EXPECT_EQ(bds->removeManifestEntry(client, &entry.header), 0);  // no longer busy

    // Back again, the accessory may ask anew instead of meeting "another transfer".
    ASSERT_EQ(bds->addManifestEntry(client, &entry), 0);
    accessory.got.clear();
    bringUp();
    accessory.got.clear();
    accessory.send(*ask);
    pump();
    ASSERT_FALSE(accessory.got.empty());
    EXPECT_EQ(accessory.got[0]->payload.response.error_code, 0u);
}

// Works without a link or a registered client. Category 241 is refused, an id can be listed once
// per category, and an entry is removed by the client that added it and by no other.
TEST_F(StackTest, BulkDataServerManifestMaintenance) {
    const ujoYqaBulkDataServerInterfaces_t *bds = ujoYqaStk_getBulkDataServerInterfaces();
    const ujoYqaBulkEntry_t entry = bulkEntry(9, "cfg");
    ujoYqaBulkEntry_t bad = bulkEntry(241, "x");
    EXPECT_EQ(bds->addManifestEntry(0, &bad), YQA_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(bds->addManifestEntry(0, &entry), 0);
    EXPECT_EQ(bds->addManifestEntry(0, &entry), YQA_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(bds->removeManifestEntry(1, &entry.header), YQA_STATUS_INVALID_PARAMETERS);  // not its entry
    ASSERT_EQ(bds->removeManifestEntry(0, &entry.header), 0);
    EXPECT_EQ(bds->removeManifestEntry(0, &entry.header), YQA_STATUS_INVALID_PARAMETERS);
}

// The stack in the asking role. The accessory's envelopes for the manifest and the transfer are
// written by hand, since Accessory::answer merely acknowledges commands 180 and 182.
TEST_F(StackTest, BulkDataClientFetchesFromTheAccessory) {
    const ujoYqaBulkDataClientInterfaces_t *bdc = ujoYqaStk_getBulkDataClientInterfaces();
    uint8_t client = 0;
    ASSERT_EQ(stack->stackRegisterClient(&client), 0);
    bringUp();
    EXPECT_EQ(bdc->getManifest(client, 1, 241, nullptr), YQA_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(bdc->getManifest(client, 1, 3, nullptr), 0);
    pump();
    // The accessory has acknowledged the request but sent no entries, so the first manifest is
    // still open.
    EXPECT_EQ(bdc->getManifest(client, 1, 3, nullptr), YQA_STATUS_BUSY);
    const ujoYqaBulkEntry_t entries[] = {bulkEntry(3, "trace"), bulkEntry(3, "dump")};
    accessory.got.clear();
    for (uint32_t i = 0; i < 3; ++i) {  // the last one repeats the first
        auto entry = blank(181);
        entry->which_payload = 181;
        // For i = 0, 1, 2 the index i % 2 gives entries 0, 1 and 0 again. The announced total is
        // 2, so the list is complete after the second, and the repeat must get error 6 without
        // raising the count.
        setId(entry->payload.bulk_data_manifest_entry.value_1, entries[i % 2].header);
        entry->payload.bulk_data_manifest_entry.value_2 = 3;
        entry->payload.bulk_data_manifest_entry.value_3 = i;
        entry->payload.bulk_data_manifest_entry.value_4 = 2;
        accessory.send(*entry);
    }
    pump();
    ASSERT_EQ(accessory.got.size(), 3u);
    EXPECT_EQ(accessory.got[2]->payload.response.error_code, 6u);  // already in the list
    ASSERT_FALSE(bulkClientEvents.empty());
    EXPECT_EQ(bulkClientEvents[0].id, 1u);
    EXPECT_EQ(bulkClientEvents[0].count, 2u);

    EXPECT_EQ(bdc->requestTransfer(client, 1, &entries[0].header, 1, 0), YQA_STATUS_INVALID_PARAMETERS);
    ASSERT_EQ(bdc->requestTransfer(client, 1, &entries[0].header, 0, 0), 0);
    pump();
    auto start = blank(183);
    start->which_payload = 183;
    setId(start->payload.bulk_data_transfer_start.value_1, entries[0].header);
    start->payload.bulk_data_transfer_start.value_2 = 3;
    // Announces 5 bytes, the length of the block sent next on the bulk stream. The announcement
    // has to come first, so that the stack knows what the bytes belong to.
    start->payload.bulk_data_transfer_start.value_3 = 5;
    start->payload.bulk_data_transfer_start.value_5 = 2;
    accessory.send(*start);
    const Bytes block = {9, 8, 7, 6, 5};
    accessory.sendData(kStreamBulk, block);
    pump();
    ASSERT_GE(bulkClientEvents.size(), 3u);
    EXPECT_EQ(bulkClientEvents[1].id, 2u);
    EXPECT_EQ(bulkClientEvents[1].status, 1);
    EXPECT_EQ(bulkClientEvents[2].id, 3u);
    EXPECT_EQ(bulkClientEvents[2].block, block);

    // The transfer is still open after its first block, so the disconnection ends it with a second
    // event 2.
    postEvent(YQA_DISPATCH_CONNECTION_STATE, YQA_TRANSPORT_BLE, kAddressA, 0);
    pump();
    EXPECT_EQ(bulkClientEvents.back().id, 2u);
    EXPECT_EQ(bulkClientEvents.back().status, 4);  // disconnected
}

// What Debian's protoc, reading the .proto on its own, makes of bytes.
std::vector<std::string> protocDecode(port::testing::TempRoot &root, const Bytes &wire) {
    const std::string file = root.at("/envelope.bin");
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before protoc reads it. Later calls overwrite the same file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(wire.data()), wire.size());
    const std::string dir = std::filesystem::path(YQA_PROTO).parent_path().string();
    const std::string command =
        std::string(PROTOC) + " --decode=ControlEnvelope -I" + dir + " " + YQA_PROTO + " < " + file;
    port::testing::Process::Options options;
    // Error text goes into the same lines as the output, so a failed decoding shows up in the
    // comparison with its reason.
    options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
    port::testing::Process process({"/bin/sh", "-c", command}, options);
    std::vector<std::string> lines;
    std::string line;
    while (process.readLine(line)) lines.push_back(line);
    return lines;
}

// Checks the stack's envelopes with a second decoder, since a mistake shared by both ends of the
// nanopb code would pass the other tests. Index 0 is command 20 and index 2 is command 28, with
// command 21 between them.
TEST_F(StackTest, ControlEnvelopesTheStackSendsDecodeWithProtoc) {
    uint8_t local[YQA_LOCAL_INFORMATION_SIZE] = {};
    std::strcpy(reinterpret_cast<char *>(local), "Kitchen");
    std::strcpy(reinterpret_cast<char *>(local + 38), "G7");
    local[132] = 0x3;
    ASSERT_EQ(stack->stackSetDeviceInformation(local), 0);
    bringUp();
    ASSERT_GE(accessory.rawControl.size(), 3u);
    // The request payload has no fields, yet it must be present. An empty message prints as a pair
    // of braces, while a missing one would print nothing.
    EXPECT_EQ(protocDecode(root, accessory.rawControl[0]),
              (std::vector<std::string>{"command: 20", "get_device_information {", "}"}));
    EXPECT_EQ(protocDecode(root, accessory.rawControl[2]),
              (std::vector<std::string>{"command: 28", "get_device_features {", "}"}));

    accessory.rawControl.clear();
    accessory.send(*blank(20));
    pump();
    ASSERT_EQ(accessory.rawControl.size(), 1u);
    // protoc prints fields by number, so the serial number comes before the name. The device type
    // was left empty and is not printed. The mask 0x3 gives transports 0 and 1, and the 0 appears
    // because elements of a repeated field are written even when zero.
    const std::vector<std::string> expected = {
        "command: 20",         "response {",           "  device_information {", "    serial_number: \"G7\"",
        "    name: \"Kitchen\"", "    supported_transports: 0", "    supported_transports: 1", "  }", "}"};
    EXPECT_EQ(protocDecode(root, accessory.rawControl[0]), expected);
}

}  // namespace
}  // namespace yqagw
