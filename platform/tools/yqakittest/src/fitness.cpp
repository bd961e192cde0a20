// The fitness commands: each goes to the peer of its slot (the gateway has
// the feature disabled and answers 2).
#include "commands.h"
#include "tokens.h"

namespace yqakittest {

namespace {

constexpr size_t kMaxSessionDigits = 32;
constexpr long kLastWorkoutState = 3;

}  // namespace

void KitCommands::bindFitness(int slot) {
    ujoYqaKitPeer_t *peer = peerAt(slot);
    if (peer != nullptr) ujoYqaKit_fitnessSetClient(current(), peer);
}

// The slot of word 1 holding a peer, or null (with the line).
ujoYqaKitPeer_t *KitCommands::fitnessPeer(const std::vector<std::string> &tokens, long &slot) {
    if (tokens.size() < 2 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || peerAt(static_cast<int>(slot)) == nullptr) {
        print("Invalid parameter");
        return nullptr;
    }
    return peerAt(static_cast<int>(slot));
}

// diag_get, diag_stop slot [type]: the type is always 0.
int KitCommands::diagnostics(const std::vector<std::string> &tokens) {
    long slot = 0;
    if (tokens.size() < 2 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || peerAt(static_cast<int>(slot)) == nullptr) {
        print("Invalid parameter: max peer idx = %d", kPeerSlots - 1);
        return 1;
    }
    const bool get = tokens[0] == "diag_get";
    print(get ? "Request Diagnostics transfer from PeerIdx=%ld" : "Stop Transfer to PeerIdx=%ld", slot);
    ujoYqaKitPeer_t *peer = peerAt(static_cast<int>(slot));
    return get ? ujoYqaKit_diagnosticsGet(current(), peer, 0) : ujoYqaKit_diagnosticsStop(current(), peer, 0);
}

int KitCommands::getFitnessData(const std::vector<std::string> &tokens) {
    long slot = 0;
    ujoYqaKitPeer_t *peer = fitnessPeer(tokens, slot);
    if (peer == nullptr) return 1;
    return ujoYqaKit_fitnessClientGetData(current(), peer, tokens.size() > 2 ? tokens[2].c_str() : "");
}

int KitCommands::stopFitnessData(const std::vector<std::string> &tokens) {
    long slot = 0;
    ujoYqaKitPeer_t *peer = fitnessPeer(tokens, slot);
    return peer == nullptr ? 1 : ujoYqaKit_fitnessClientStopData(current(), peer);
}

int KitCommands::syncFitnessSession(const std::vector<std::string> &tokens) {
    long slot = 0, sequence = 0, workout = 0;
    ujoYqaKitPeer_t *peer = fitnessPeer(tokens, slot);
    if (peer == nullptr) return 1;
    std::vector<uint8_t> session;
    if (tokens.size() < 5 || !parseHexBytes(tokens[2], kMaxSessionDigits, session) ||
        !toInt(tokens[3], 0, 0xFFFFFFFFL, sequence) || !toInt(tokens[4], 0, kLastWorkoutState, workout)) {
        print("Invalid parameter");
        return 1;
    }
    print("Sync Fitness Session to PeerIdx=%ld", slot);
    return ujoYqaKit_fitnessSyncSession(current(), peer, session.data(), static_cast<uint16_t>(session.size()),
                                        static_cast<uint32_t>(sequence), static_cast<int>(workout));
}

int KitCommands::liveFitnessData(const std::vector<std::string> &tokens) {
    long slot = 0;
    ujoYqaKitPeer_t *peer = fitnessPeer(tokens, slot);
    if (peer == nullptr) return 1;
    std::vector<uint32_t> categories;
    for (size_t i = 2; i < tokens.size(); ++i) {
        long category = 0;
        if (!toInt(tokens[i], 0, 0xFFFF, category)) {
            print("Invalid parameter");
            return 1;
        }
        categories.push_back(static_cast<uint32_t>(category));
    }
    print("peer_idx=%ld category_count=%d", slot, static_cast<int>(categories.size()));
    for (size_t i = 0; i < categories.size(); ++i)
        print("i=%d category=%d", static_cast<int>(i), static_cast<int>(categories[i]));
    const auto count = static_cast<uint8_t>(categories.size());
    return tokens[0] == "startLiveFitnessData"
               ? ujoYqaKit_fitnessClientStartLiveData(current(), peer, categories.data(), count)
               : ujoYqaKit_fitnessStopLiveData(current(), peer, categories.data(), count);
}

}  // namespace yqakittest
