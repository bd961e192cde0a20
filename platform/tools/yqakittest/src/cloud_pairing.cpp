// The cloud pairing command (sendCloudPairingMsg) and its callbacks.
#include "commands.h"
#include "tokens.h"

#include "port/yqakit/wire.h"

#include <cctype>

namespace yqakittest {

namespace {

constexpr long kHexMessage = 1, kTextMessage = 2;
constexpr size_t kMaxHexDigits = 400;
constexpr size_t kMaxText = 200;

bool isHexDigits(const std::string &text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return text.size() % 2 == 0;
}

}  // namespace

void KitCommands::bindCloudPairing(int slot) {
    ujoYqaKitPeer_t *peer = peerAt(slot);
    if (peer != nullptr) ujoYqaKit_setCloudPairingClient(current(), peer);
}

int KitCommands::sendCloudPairingMsg(const std::vector<std::string> &tokens) {
    long type = 0;
    if (tokens.size() < 3 || !toInt(tokens[1], 0, 0xFF, type)) {
        print("insufficient parameters");
        return 1;
    }
    const std::string &data = tokens[2];
    std::vector<uint8_t> message;
    if (type == kHexMessage) {
        if (data.size() > kMaxHexDigits) {
            print("sendCloudPairingMsg: Invalid data length, len=%d", static_cast<int>(data.size()));
            return 1;
        }
        if (!isHexDigits(data) || !parseHexBytes(data, kMaxHexDigits, message)) {
            print("sendCloudPairingMsg: Invalid hex bytes");
            return 1;
        }
    } else if (type == kTextMessage) {
        if (data.empty() || data.size() > kMaxText) {
            print("sendCloudPairingMsg: Invalid string. len=%d", static_cast<int>(data.size()));
            return 1;
        }
        message.assign(data.begin(), data.end());
    } else {
        print("sendCloudPairingMsgStr: Invalid data type");
        return 1;
    }
    const int slot = slotArgument(tokens, tokens.size());
    if (slot < 0) {
        print("Invalid peer");
        return 1;
    }
    return ujoYqaKit_sendCloudPairingMsg(current(), peerAt(slot), message.data(),
                                         static_cast<uint16_t>(message.size()));
}

void KitCommands::onCloudPairingMsgReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *data,
                                            uint16_t length) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
    }
    self->print("onCloudPairingMsgReceivedCb: Received cloud pairing message from gateway PeerIdx=%d, message size=%d",
                slot, length);
    if (length == 0) {
        self->print("onCloudPairingMsgReceivedCb: No cp msg.");
        return;
    }
    self->print("onCloudPairingMsgReceivedCb: data=%s", port::yqakit::toHex(data, length).c_str());
    std::string text;
    for (uint16_t i = 0; i < length; ++i) text += std::isprint(data[i]) ? static_cast<char>(data[i]) : '.';
    self->print("onCloudPairingMsgReceivedCb: msg str=%s", text.c_str());
}

void KitCommands::onCloudPairingMsgSent(void *context, ujoYqaKitPeer_t *peer, int status) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
    }
    self->print("onCloudPairingMsgSentCb: Received send result from the YQA gateway PeerIdx=%d, op_status=%d", slot,
                status);
}

}  // namespace yqakittest
