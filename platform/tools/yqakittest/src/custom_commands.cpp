// The custom command commands (sub, unsub, ccsend) and their callbacks.
#include "commands.h"

#include <cstdlib>

namespace yqakittest {

namespace {

// A category in hexadecimal (16 bits).
bool parseCategory(const std::string &text, long &category) {
    char *end = nullptr;
    category = std::strtol(text.c_str(), &end, 16);
    return !text.empty() && *end == '\0' && category >= 0 && category <= 0xFFFF;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int KitCommands::subscribeCategory(const std::vector<std::string> &tokens) {
    long category = 0;
    if (tokens.size() < 2 || !parseCategory(tokens[1], category)) {
        print("Missing category ID argument.");
        return 1;
    }
    const bool subscribe = tokens[0] == "sub";
    print(subscribe ? "Subscribe Category=0x%lx" : "Unubscribe Category=0x%lx", category);
    const auto c = static_cast<uint16_t>(category);
    return subscribe ? ujoYqaKit_customCommandSubscribe(current(), c) : ujoYqaKit_customCommandUnsubscribe(current(), c);
}

// ccsend slot category length digits: byte i is the value of digit i.
int KitCommands::sendCustomCommand(const std::vector<std::string> &tokens) {
    long slot = 0, category = 0, length = 0;
    if (tokens.size() < 4 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || !parseCategory(tokens[2], category) ||
        !toInt(tokens[3], 0, 0xFFFF, length)) {
        print("Missing argument(s).");
        return 1;
    }
    const std::string digits = tokens.size() > 4 ? tokens[4] : std::string();
    if (static_cast<size_t>(length) > digits.size()) {
        print("Missing argument(s).");
        return 1;
    }
    std::vector<uint8_t> command;
    for (long i = 0; i < length; ++i) {
        const int value = hexDigit(digits[static_cast<size_t>(i)]);
        if (value < 0) {
            print("Invalid hex digit '%c'", digits[static_cast<size_t>(i)]);
            return 1;
        }
        command.push_back(static_cast<uint8_t>(value));
    }
    ujoYqaKitPeer_t *peer = peerAt(static_cast<int>(slot));
    if (peer == nullptr) {
        print("Invalid peer");
        return 1;
    }
    print("Send command to PeerIdx=%ld, Category=0x%lx, Length=%ld", slot, category, length);
    constexpr int kAcknowledged = 1;
    return ujoYqaKit_customCommandSendCommand(current(), peer, static_cast<uint16_t>(category),
                                              command.empty() ? nullptr : command.data(),
                                              static_cast<uint16_t>(command.size()), kAcknowledged, nullptr);
}

void KitCommands::onCustomCommandSent(void *context, ujoYqaKitPeer_t *peer, int status, void *commandContext) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
    }
    self->print("CustomCommandSent: Sent Status=%d, PeerIdx=%d, Context (%p)", status, slot, commandContext);
}

void KitCommands::onCustomCommandReceived(void *context, ujoYqaKitPeer_t *peer, uint16_t category, const uint8_t *,
                                          uint16_t length) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
    }
    self->print("CustomCommandReceived: Length=%d, Category=%d, PeerIdx=%d", length, category, slot);
}

}  // namespace yqakittest
