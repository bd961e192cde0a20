// The two small protocol modules: custom commands (opaque commands by
// category between clients and an accessory) and cloud pairing (opaque
// pairing messages relayed between one client and an accessory).
#include "gateway.h"

#include "yqa_protocol.pb.h"

#include <algorithm>
#include <cstring>

namespace yqagw {
namespace {

constexpr const char *kCustomModule = "customCommand";
constexpr const char *kPairingModule = "cloudPairing";
constexpr uint32_t kIssueRemoteCommand = 164;
constexpr uint32_t kCloudPairingMsg = 375;
// Marks a device slot with no bound client. In that state incoming pairing messages go to every
// registered client, and the next client to send takes the slot.
constexpr uint8_t kNoClient = 255;
// Reported when the link drops before the accessory has answered. The table in pairingStatus does
// not contain this value, so a client can tell a lost link from a refusal by the accessory.
constexpr int32_t kStatusDisconnected = -38;
constexpr uint32_t kErrorInvalidMessage = 6;

// The accessory's response code as the platform status clients get.
int32_t pairingStatus(uint32_t code) {
    // Indexed directly by the response code, so the order of entries is the mapping: code 3 gives
    // -6 and code 5 gives -8. Codes past the end, 8 and up, fall back to -1, the same as codes 1,
    // 2 and 6.
    static constexpr int32_t kTable[] = {0, -1, -1, -6, -20, -8, -1, -15};
    return code < std::size(kTable) ? kTable[code] : -1;
}

void *packContext(uint32_t value) { return reinterpret_cast<void *>(static_cast<uintptr_t>(value)); }

}  // namespace

// Calls the client synchronously with an event built on the stack. The event and whatever data
// points to are only good until the callback returns, so a receiver must copy what it keeps. With
// no callback registered the event is dropped.
void Gateway::raiseModule(ujoYqaEventCallback_t callback, uint32_t context, uint32_t id, void *data) {
    if (callback == nullptr) return;
    ujoYqaEvent_t event = {id, context, data};
    callback(&event);
}

// Replaces only the callback and its context. Existing subscriptions and the running sequence
// number carry over, unlike cloudPairingInit, which resets its per-device state.
int Gateway::customCommandInit(ujoYqaEventCallback_t callback, uint32_t context) {
    MainLock lock(*this);
    customCallback_ = callback;
    customContext_ = context;
    return YQA_STATUS_SUCCESS;
}

int Gateway::customCommandSubscribe(uint8_t client, uint16_t category) {
    MainLock lock(*this);
    // Searches by category alone, whoever holds it, which keeps the list at no more than one entry
    // per category. If client 1 holds category 5 and client 2 subscribes, the entry becomes client
    // 2's, and a later unsubscribe by client 1 fails.
    auto held = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                             [&](const Subscription &s) { return s.category == category; });
    if (held != subscriptions_.end() && held->client == client) {
        GW_LOG(kCustomModule, 3, "%s(): Client [%d] is already subscribed to category [%d]", __func__, client,
               category);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    // A category has one subscriber: a second client takes it over.
    if (held != subscriptions_.end())
        held->client = client;
    else
        subscriptions_.push_back({client, category});
    GW_LOG(kCustomModule, 2, "%s(): Client [%d] subscribed to category [%d]", __func__, client, category);
    return YQA_STATUS_SUCCESS;
}

int Gateway::customCommandUnsubscribe(uint8_t client, uint16_t category) {
    MainLock lock(*this);
    // Matches client as well as category, so a client whose category was taken over cannot remove
    // the new holder's entry.
    auto held = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                             [&](const Subscription &s) { return s.category == category && s.client == client; });
    if (held == subscriptions_.end()) {
        GW_LOG(kCustomModule, 3, "%s(): Client [%d] is not subscribed to category [%d]", __func__, client, category);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    subscriptions_.erase(held);
    GW_LOG(kCustomModule, 2, "%s(): Client [%d] unsubscribed to category [%d]", __func__, client, category);
    return YQA_STATUS_SUCCESS;
}

int Gateway::customCommandSend(uint8_t client, uint16_t device, uint16_t category, uint16_t length,
                               const uint8_t *bytes, uint8_t ack, uint8_t *sequence) {
    MainLock lock(*this);
    // The memcpy into the command below relies on this bound, so it has to stay ahead of the copy.
    if (length > YQA_CUSTOM_COMMAND_MAX) {
        GW_LOG(kCustomModule, 4, "%s(): Command length exceeded the limit [%d].", __func__, length);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    // An empty command may come with a null pointer; the copy below is skipped for it.
    if (length > 0 && bytes == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    // Taken only after the arguments pass, so a rejected call uses up no number. It is eight bits
    // wide and goes from 255 back to 0.
    const uint8_t number = ++customSequence_;
    // Client and number travel through the completion's context pointer as one integer, the number
    // in the low byte and the client above it: client 3 with number 7 becomes 0x0307, which
    // customCommandSent takes apart again. An ack of 0 sets notifyOnSend.
    const Completion completion = {customCommandSent, packContext(number | static_cast<uint32_t>(client) << 8),
                                   ack == 0};
    IssueRemoteCommand command;
    std::memset(&command, 0, sizeof command);
    command.category = category;
    command.command.size = length;
    if (length > 0) std::memcpy(command.command.bytes, bytes, length);
    GW_LOG(kCustomModule, 2, "%s(): Client [%d] send custom command category [%d] to remote device [%d]", __func__,
           client, category, device);
    // Written before the send, so the caller gets the number even when sendControlCommand returns
    // an error.
    if (sequence != nullptr) *sequence = number;
    return sendControlCommand(device, kIssueRemoteCommand, &command, &completion);
}

// Runs as a plain function pointer without an object, hence the lookup through gateway(). The
// event carries 0 for delivered and 1 for not delivered, along with the client and number unpacked
// from the context.
void Gateway::customCommandSent(uint16_t device, void *context, bool delivered) {
    const auto value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    Gateway &g = gateway();
    ujoYqaCustomCommandSentEvent_t data = {static_cast<uint8_t>(value >> 8), device, delivered ? 0u : 1u,
                                           static_cast<uint8_t>(value & 0xFF)};
    g.raiseModule(g.customCallback_, g.customContext_, 1, &data);
}

void Gateway::customCommandReceived(uint16_t device, const void *message) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    GW_LOG(kCustomModule, 1, "%s(): Command [%d] received", "customCommandCommandHandler",
           static_cast<int>(envelope->command));
    const IssueRemoteCommand &command = envelope->payload.issue_remote_command;
    GW_LOG(kCustomModule, 2, "%s(): Notify all clients subscribed to category [%d]", "customCommandCommandHandler",
           static_cast<int>(command.category));
    // Iterates over a copy, because a callback may subscribe or unsubscribe and so change
    // subscriptions_ in the middle of the loop.
    const std::vector<Subscription> subscribers = subscriptions_;
    for (const Subscription &s : subscribers) {
        if (s.category != command.category) continue;
        GW_LOG(kCustomModule, 2, "%s(): Custom command category [%d] received for client [%d]",
               "customCommandCommandHandler", s.category, s.client);
        // The event points into this vector, which is gone after this pass of the loop. A callback
        // gets its own bytes rather than the decoded message.
        std::vector<uint8_t> copy(command.command.bytes, command.command.bytes + command.command.size);
        ujoYqaCustomCommandReceivedEvent_t data = {s.client, device, s.category,
                                                   static_cast<uint16_t>(copy.size()), copy.data()};
        raiseModule(customCallback_, customContext_, 2, &data);
    }
}

int Gateway::cloudPairingInit(ujoYqaEventCallback_t callback, uint32_t context) {
    MainLock lock(*this);
    // Both arrays have one slot per device record, indexed by recordIndex. Starting over forgets
    // outstanding requests, so a response to one of them is then ignored.
    pairingPending_.fill(false);
    pairingClient_.fill(kNoClient);
    pairingCallback_ = callback;
    pairingContext_ = context;
    return YQA_STATUS_SUCCESS;
}

int Gateway::cloudPairingSetClient(uint8_t client, uint16_t device) {
    MainLock lock(*this);
    const DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    const size_t index = recordIndex(*record);
    // The answer to an outstanding request is reported to whichever client is bound when it
    // arrives. Changing the binding now would send that result to a client that never asked.
    if (pairingPending_[index]) {
        GW_LOG(kPairingModule, 3, "%s(): client [%d] handle[%d] pending request, reject", __func__, client, device);
        return YQA_STATUS_BUSY;
    }
    GW_LOG(kPairingModule, 2, "%s(): client [%d] handle[%d]", __func__, client, device);
    pairingClient_[index] = client;
    return YQA_STATUS_SUCCESS;
}

int Gateway::cloudPairingSend(uint8_t client, uint16_t device, const ujoYqaCloudPairingMsg_t *message) {
    MainLock lock(*this);
    const DeviceRecord *record = findDevice(device);
    if (message == nullptr || message->length > YQA_CLOUD_PAIRING_MAX || record == nullptr) {
        GW_LOG(kPairingModule, 4, "%s(): Invalid parameter", __func__);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    const size_t index = recordIndex(*record);
    // The first client to send on an unbound device becomes its client, and stays so even if the
    // send below fails. Others are then refused until cloudPairingSetClient or cloudPairingInit
    // changes the binding.
    if (pairingClient_[index] == kNoClient) pairingClient_[index] = client;
    if (pairingClient_[index] != client) {
        GW_LOG(kPairingModule, 4, "%s(): Invalid client, cur_client=%d in_client=%d", __func__, pairingClient_[index],
               client);
        GW_LOG(kPairingModule, 4, "%s(): Invalid client", __func__);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    GW_LOG(kPairingModule, 2, "%s(): msg len=%ld data0=%02X", __func__, static_cast<long>(message->length),
           message->length > 0 ? message->bytes[0] : 0);
    CloudPairingMsg payload;
    std::memset(&payload, 0, sizeof payload);
    payload.message.size = message->length;
    std::memcpy(payload.message.bytes, message->bytes, message->length);
    // No completion is passed: the client learns the outcome from cloudPairingResponse, or from
    // cloudPairingDisconnected if the link goes first.
    const int result = sendControlCommand(device, kCloudPairingMsg, &payload, nullptr);
    // Nothing will answer a message that never left.
    if (result == YQA_STATUS_SUCCESS) pairingPending_[index] = true;
    return result;
}

void Gateway::cloudPairingResponse(DeviceRecord &record, uint32_t error) {
    if (error != 0)
        GW_LOG(kPairingModule, 3, "%s(): Error response for Command_CLOUD_PAIRING_MSG[%d]", "cloudPairingResponse",
               static_cast<int>(error));
    else
        GW_LOG(kPairingModule, 2, "%s(): Success response for Command_CLOUD_PAIRING_MSG[%d]", "cloudPairingResponse",
               static_cast<int>(error));
    const size_t index = recordIndex(record);
    // An answer nobody is waiting for, such as one arriving after the disconnect was already
    // reported, raises no event.
    if (!pairingPending_[index]) {
        GW_LOG(kPairingModule, 3, "%s(): No pending cloud pairing request. handle [%d] ", "cloudPairingResponse",
               record.handle);
        return;
    }
    const int32_t status = pairingStatus(error);
    GW_LOG(kPairingModule, 2, "%s(): handle [%d] status=%d", "cloudPairingResponse", record.handle, status);
    // Cleared before the callback, so that a client may send again from inside it: the flag set by
    // that new request is not wiped afterwards, and cloudPairingSetClient no longer returns busy.
    pairingPending_[index] = false;
    ujoYqaCloudPairingSentEvent_t data = {pairingClient_[index], record.handle, status};
    raiseModule(pairingCallback_, pairingContext_, 1, &data);
}

void Gateway::cloudPairingReceived(DeviceRecord &record, const void *message) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    const CloudPairingMsg &payload = envelope->payload.cloud_pairing_msg;
    const size_t index = recordIndex(record);
    const uint8_t bound = pairingClient_[index];
    // An oversized message is answered with an error and reaches no client. The check also bounds
    // the copy into the event's message further down.
    if (payload.message.size > YQA_CLOUD_PAIRING_MAX) {
        GW_LOG(kPairingModule, 4, "%s(): Not valid cloud pairing request. client=%d rx=%p", "cloudPairingCommand",
               bound, static_cast<const void *>(&payload));
        sendControlResponse(record.handle, kCloudPairingMsg, kErrorInvalidMessage);
        return;
    }
    GW_LOG(kPairingModule, 2, "%s(): Remote device [%d] client=%d len=%d", "cloudPairingCommand", record.handle, bound,
           static_cast<int>(payload.message.size));
    const uint16_t handle = record.handle;
    // Answered before any client sees the message, so success tells the accessory that it was
    // received, not that a client acted on it.
    sendControlResponse(handle, kCloudPairingMsg, 0);
    ujoYqaCloudPairingMsg_t copy{};
    copy.length = static_cast<uint16_t>(payload.message.size);
    std::memcpy(copy.bytes, payload.message.bytes, payload.message.size);
    if (bound != kNoClient) {
        ujoYqaCloudPairingReceivedEvent_t data = {bound, handle, &copy};
        raiseModule(pairingCallback_, pairingContext_, 2, &data);
        return;
    }
    // Broadcasting binds nobody; a client claims the device by sending. Registration is tested on
    // each turn, so a client that an earlier callback unregistered is skipped. All of them are
    // handed the same copy.
    for (uint8_t client = 0; client < YQA_MAX_CLIENTS; ++client) {
        if (!clients_[client].registered) continue;
        GW_LOG(kPairingModule, 2, "%s(): Remote device [%d] broadcast to client = %d", "cloudPairingCommand", handle,
               client);
        ujoYqaCloudPairingReceivedEvent_t data = {client, handle, &copy};
        raiseModule(pairingCallback_, pairingContext_, 2, &data);
    }
}

void Gateway::cloudPairingDisconnected(DeviceRecord &record) {
    GW_LOG(kPairingModule, 2, "%s(): Remote device [%d] disconnected", "cloudPairingDeviceDisconnected", record.handle);
    const size_t index = recordIndex(record);
    // Only an outstanding request produces an event here. Together with the clearing below, this
    // means a request is reported either as answered or as disconnected, not both.
    if (!pairingPending_[index]) return;
    pairingPending_[index] = false;
    ujoYqaCloudPairingSentEvent_t data = {pairingClient_[index], record.handle, kStatusDisconnected};
    raiseModule(pairingCallback_, pairingContext_, 1, &data);
}

}  // namespace yqagw
