// The fitness commands: each goes to the peer of its slot (the gateway has
// the feature disabled and answers 2).
#include "commands.h"
#include "tokens.h"

#include "port/yqakit/wire.h"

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

// The fitness callbacks: each prints what the peer sent or answered.
void KitCommands::printForPeer(void *context, ujoYqaKitPeer_t *peer, const char *format, int value) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print(format, self->slotOf(peer), value);
}

void KitCommands::onFitnessDataReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *, uint32_t length) {
    printForPeer(context, peer, "onSendFitnessDataReceived: PeerIdx=%d, data length=%d", static_cast<int>(length));
}

void KitCommands::onFitnessDataNotified(void *context, ujoYqaKitPeer_t *peer) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onNotifyFitnessDataReceived: PeerIdx=%d", self->slotOf(peer));
}

void KitCommands::onFitnessDataResponse(void *context, ujoYqaKitPeer_t *peer, uint32_t totalLength, int format,
                                        const uint8_t *checksum, uint16_t checksumLength, const uint8_t *token,
                                        uint16_t tokenLength) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onRespToGetFitnessData: PeerIdx=%d totalDataLen=%d format=%d", self->slotOf(peer),
                static_cast<int>(totalLength), format);
    self->print("onRespToGetFitnessData: checksum size=%d, checksum=%s", checksumLength,
                port::yqakit::toHex(checksum, checksum != nullptr ? checksumLength : 0).c_str());
    self->print("onRespToGetFitnessData: continuation token size=%d, token=%s", tokenLength,
                port::yqakit::toHex(token, token != nullptr ? tokenLength : 0).c_str());
}

void KitCommands::onFitnessStopResult(void *context, ujoYqaKitPeer_t *peer, int status) {
    printForPeer(context, peer, "onStopFitnessDataResult: PeerIdx=%d, status=%d", status);
}

void KitCommands::onFitnessSyncResult(void *context, ujoYqaKitPeer_t *peer, int status) {
    printForPeer(context, peer, "onSyncFitnessSessionResult: PeerIdx=%d, status=%d", status);
}

void KitCommands::onFitnessSyncReceived(void *context, ujoYqaKitPeer_t *peer, uint32_t sequenceId, int workoutState) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onSyncFitnessSessionReceived: PeerIdx=%d, sequence_id=%d workout_state=%d", self->slotOf(peer),
                static_cast<int>(sequenceId), workoutState);
}

void KitCommands::onFitnessLiveDataReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *, uint32_t length) {
    printForPeer(context, peer, "onLiveFitnessDataReceived: Received live fitness data from gateway PeerIdx=%d, size=%d",
                 static_cast<int>(length));
}

void KitCommands::onFitnessLiveStartResult(void *context, ujoYqaKitPeer_t *peer, int status) {
    printForPeer(context, peer, "onLiveFitnessDataStartResp: PeerIdx=%d, status=%d", status);
}

void KitCommands::onFitnessLiveStopResult(void *context, ujoYqaKitPeer_t *peer, int status) {
    printForPeer(context, peer, "onLiveFitnessDataStopResp: PeerIdx=%d, status=%d", status);
}

void KitCommands::onFitnessLiveStopReceived(void *context, ujoYqaKitPeer_t *peer, uint8_t categoryCount) {
    printForPeer(context, peer, "onLiveFitnessStopReceived: PeerIdx=%d, category_count=%d", categoryCount);
}

}  // namespace yqakittest
