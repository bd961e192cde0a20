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

}  // namespace yqakittest
