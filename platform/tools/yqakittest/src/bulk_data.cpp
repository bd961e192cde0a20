// The bulk data server commands of the manifest (bds_addmnf, bds_rmmnf,
// bds_notify): entries of the test identifier by category.
#include "commands.h"
#include "tokens.h"

#include "port/yqakit/wire.h"

#include <cstdlib>

namespace yqakittest {

namespace {

constexpr size_t kMaxMetadataDigits = 256;

bool parseCategory(const std::string &text, long &category) {
    char *end = nullptr;
    category = std::strtol(text.c_str(), &end, 16);
    return !text.empty() && *end == '\0' && category >= 0 && category <= 0xFFFF;
}

}  // namespace

std::vector<uint8_t> KitCommands::testIdentifier() {
    std::vector<uint8_t> id(kIdentifierSize);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i);
    return id;
}

int KitCommands::addManifestEntry(const std::vector<std::string> &tokens) {
    long category = 0;
    std::vector<uint8_t> metadata;
    if (tokens.size() < 2 || !parseCategory(tokens[1], category) ||
        (tokens.size() > 2 && !parseHexBytes(tokens[2], kMaxMetadataDigits, metadata))) {
        print("Missing argument(s).");
        return 1;
    }
    const std::vector<uint8_t> id = testIdentifier();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (manifests_.size() >= kManifestEntries) {
            print("Can't add manifest more than %d", static_cast<int>(kManifestEntries));
            return 1;
        }
    }
    print("Id=%s, Category=0x%02lX", port::yqakit::toHex(id.data(), id.size()).c_str(), category);
    const int status = ujoYqaKit_bulkDataServerAddManifestEntry(
        current(), static_cast<uint16_t>(category), id.data(), static_cast<uint16_t>(id.size()),
        metadata.empty() ? nullptr : metadata.data(), static_cast<uint16_t>(metadata.size()));
    if (status == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        manifests_.push_back(static_cast<uint16_t>(category));
    }
    return status;
}

int KitCommands::removeManifestEntry(const std::vector<std::string> &tokens) {
    long category = 0;
    if (tokens.size() < 2 || !parseCategory(tokens[1], category)) {
        print("Missing argument(s).");
        return 1;
    }
    const std::vector<uint8_t> id = testIdentifier();
    print("Remove Manifiest: Id=%s, Category=0x%02lX", port::yqakit::toHex(id.data(), id.size()).c_str(), category);
    const int status = ujoYqaKit_bulkDataServerRemoveManifestEntry(current(), static_cast<uint16_t>(category),
                                                                   id.data(), static_cast<uint16_t>(id.size()));
    if (status == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = manifests_.begin(); it != manifests_.end(); ++it) {
            if (*it != category) continue;
            manifests_.erase(it);
            break;
        }
    }
    return status;
}

int KitCommands::notifyBulkData(const std::vector<std::string> &tokens) {
    const int slot = slotArgument(tokens, 1);
    if (slot < 0) {
        print("Invalid parameter: max peer idx = %d", kPeerSlots - 1);
        return 1;
    }
    uint16_t category = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (manifests_.empty()) {
            print("No bulk data manifest foundd");
            return 1;
        }
        category = manifests_.front();
    }
    print("Notify for PeerIdx=%d", slot);
    const std::vector<uint8_t> id = testIdentifier();
    return ujoYqaKit_bulkDataServerNotifyBulkData(current(), peerAt(slot), category, id.data(),
                                                  static_cast<uint16_t>(id.size()));
}

// bdc_getmnf slot category [identifier]
int KitCommands::getManifest(const std::vector<std::string> &tokens) {
    long slot = 0, category = 0;
    std::vector<uint8_t> id;
    if (tokens.size() < 3 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || !parseCategory(tokens[2], category) ||
        (tokens.size() > 3 && !parseHexBytes(tokens[3], 2 * kIdentifierSize, id))) {
        print("Missing argument(s).");
        return 1;
    }
    ujoYqaKitPeer_t *peer = peerAt(static_cast<int>(slot));
    if (peer == nullptr) {
        print("Invalid parameter: max peer idx = %d", kPeerSlots - 1);
        return 1;
    }
    print("Get Manifest for PeerIdx=%ld, category=0x%02lX", slot, category);
    return ujoYqaKit_bulkDataClientGetManifest(current(), peer, static_cast<uint16_t>(category),
                                               id.empty() ? nullptr : id.data(), static_cast<uint16_t>(id.size()));
}

// bdc_stop slot
int KitCommands::stopTransfer(const std::vector<std::string> &tokens) {
    long slot = 0;
    if (tokens.size() < 2 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || peerAt(static_cast<int>(slot)) == nullptr) {
        print("Invalid parameter: max peer idx = %d", kPeerSlots - 1);
        return 1;
    }
    print("Stop Transfer to PeerIdx=%ld", slot);
    return ujoYqaKit_bulkDataClientStopTransfer(current(), peerAt(static_cast<int>(slot)));
}

void KitCommands::onManifestReceived(void *context, ujoYqaKitPeer_t *peer, const ujoYqaKitBulkManifestEntry_t *entries,
                                     uint16_t count) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("BDCManifestReceived: PeerIdx=%d, Entry count=%d", self->slotOf(peer), count);
    self->received_.assign(entries, entries + count);
    for (uint16_t i = 0; i < count; ++i) {
        const ujoYqaKitBulkManifestEntry_t &e = entries[i];
        self->print("BDCManifestReceived: Entry=%d, Category=0x%02X Id=%s", i, e.category,
                    port::yqakit::toHex(e.id, e.idLength).c_str());
        self->print("BDCManifestReceived: category_data size=%d, category_data=%s", e.metadataLength,
                    port::yqakit::toHex(e.metadata, e.metadataLength).c_str());
    }
}

void KitCommands::onTransferState(void *context, ujoYqaKitPeer_t *peer, uint16_t category, int status) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("BDCTransferStateChanged: PeerIdx=%d, Category=0x%02X, Status=%d", self->slotOf(peer), category, status);
}

}  // namespace yqakittest
