// The bulk data server commands of the manifest (bds_addmnf, bds_rmmnf,
// bds_notify): entries of the test identifier by category.
#include "commands.h"
#include "tokens.h"

#include "port/yqakit/wire.h"

#include <cstdlib>

namespace yqakittest {

namespace {

constexpr size_t kMaxMetadataDigits = 256;
constexpr size_t kMaxChecksumDigits = 64;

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

// The peer asked for a category's manifest that this client had not
// added: three test entries of it answer.
void KitCommands::onManifestRequested(void *context, ujoYqaKitPeer_t *peer, uint16_t category) {
    auto *self = static_cast<KitCommands *>(context);
    ClientHold client;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->print("Bulk Data Manifest Requested for peer (%p) category (0x%02X)", static_cast<void *>(peer), category);
        client = self->holdLocked(self->current());
    }
    constexpr uint16_t kAnswerEntries = 3;
    ujoYqaKitBulkManifestEntry_t entries[kAnswerEntries] = {};
    const std::vector<uint8_t> id = testIdentifier();
    for (uint16_t i = 0; i < kAnswerEntries; ++i) {
        std::copy(id.begin(), id.end(), entries[i].id);
        entries[i].idLength = static_cast<uint16_t>(id.size());
        entries[i].id[id.size() - 1] = static_cast<uint8_t>(i);  // one identifier an entry
        entries[i].category = category;
    }
    const int status = ujoYqaKit_bulkDataServerSendManifest(client.get(), peer, category, entries, kAnswerEntries);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("Return %d", status);
}

void KitCommands::onDataNotified(void *context, ujoYqaKitPeer_t *peer, uint16_t category) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("BDCBulkDataNotified: PeerIdx=%d, Category=0x%02X", self->slotOf(peer), category);
}

void KitCommands::onDiagnosticsReceived(void *context, ujoYqaKitPeer_t *peer, const uint8_t *, uint32_t length) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onDiagReceivedCb: PeerIdx=%d, Length=%d", self->slotOf(peer), static_cast<int>(length));
}

void KitCommands::onDiagnosticsAvailable(void *context, ujoYqaKitPeer_t *peer, int type) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("onDiagAvailableCb: PeerIdx=%d, Type=%d", self->slotOf(peer), type);
}

// bdc_request slot index: the index-th entry of the manifest received.
int KitCommands::requestTransfer(const std::vector<std::string> &tokens) {
    long slot = 0, index = 0;
    if (tokens.size() < 3 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || !toInt(tokens[2], 0, 0xFFFF, index)) {
        print("Missing argument(s).");
        return 1;
    }
    ujoYqaKitBulkManifestEntry_t entry{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (static_cast<size_t>(index) >= received_.size()) {
            print("Bulk data manifest is not found");
            return 1;
        }
        entry = received_[static_cast<size_t>(index)];
        bulkReceived_ = BulkReceive();
        bulkReceived_.hasEntry = true;
        bulkReceived_.entry = entry;
        bulkReceived_.start = seconds();
    }
    print("Request Transfer for PeerIdx=%ld, Id=%s, Category=0x%02X, index=0x%02lX", slot,
          port::yqakit::toHex(entry.id, entry.idLength).c_str(), entry.category, index);
    return ujoYqaKit_bulkDataClientRequestTransfer(current(), peerAt(static_cast<int>(slot)), &entry, 0);
}

// bdc_complete slot [checksum]: completes the transfer of the first entry received.
int KitCommands::completeTransfer(const std::vector<std::string> &tokens) {
    long slot = 0;
    std::vector<uint8_t> checksum;
    if (tokens.size() < 2 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) ||
        (tokens.size() > 2 && !parseHexBytes(tokens[2], kMaxChecksumDigits, checksum))) {
        print("Missing argument(s).");
        return 1;
    }
    ujoYqaKitBulkManifestEntry_t entry{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (received_.empty()) {
            print("Bulk data manifest is not found");
            return 1;
        }
        entry = bulkReceived_.hasEntry ? bulkReceived_.entry : received_.front();
    }
    print("Complete Transfer to PeerIdx=%ld checksum_size=%d", slot, static_cast<int>(checksum.size()));
    return ujoYqaKit_bulkDataClientCompleteTransfer(current(), peerAt(static_cast<int>(slot)), &entry,
                                                    checksum.empty() ? nullptr : checksum.data(),
                                                    static_cast<uint8_t>(checksum.size()));
}

void KitCommands::onBulkDataReceived(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t blocksReceived,
                                     uint32_t blockCount, const uint8_t *, uint32_t length, const uint8_t *metadata,
                                     uint16_t metadataLength) {
    auto *self = static_cast<KitCommands *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->print("BDCBulkDataReceived PeerIdx=%d, Category=%x, Block index=%u, Block count=%u, Block size=%u",
                self->slotOf(peer), category, blocksReceived, blockCount, length);
    if (metadata != nullptr && metadataLength > 0)
        self->print("BDCBulkDataReceived: meta_data size=%d, meta_data=%s", metadataLength,
                    port::yqakit::toHex(metadata, metadataLength).c_str());
    BulkReceive &r = self->bulkReceived_;
    r.bytes += length;
    if (blockCount == 0 || blocksReceived < blockCount) return;
    const double duration = seconds() - r.start;
    self->print("onBDCBulkDataReceivedCb: completed duration=%.6f second throughput=%.2f", duration,
                duration > 0 ? static_cast<double>(r.bytes) / duration : 0.0);
}

// bds_start slot size [block size] [metadata]: the first manifest entry's
// data (byte k is k mod 256), one block a chunk.
int KitCommands::startBulkTransfer(const std::vector<std::string> &tokens) {
    long slot = 0, size = 0, block = 0;
    std::vector<uint8_t> metadata;
    if (tokens.size() < 3 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || peerAt(static_cast<int>(slot)) == nullptr) {
        print("Invalid parameter: max peer idx = %d", kPeerSlots - 1);
        return 1;
    }
    if (!toInt(tokens[2], 1, 0x7FFFFFFFL, size)) {
        print("Invalid data size");
        return 1;
    }
    uint16_t category = 0;
    uint16_t limit = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (manifests_.empty()) {
            print("No bulk data manifest foundd");
            return 1;
        }
        category = manifests_.front();
        limit = bulkSend_.limit;
    }
    ujoYqaKitPeer_t *peer = peerAt(static_cast<int>(slot));
    if (limit == 0) ujoYqaKit_getPeerTransactionLimit(current(), peer, &limit);
    print("Transaction limit =%u", limit);
    block = limit;
    if (tokens.size() > 3 && (!toInt(tokens[3], 1, limit, block))) {
        print("Invalid block size");
        return 1;
    }
    if (tokens.size() > 4 && !parseHexBytes(tokens[4], kMaxMetadataDigits, metadata)) {
        print("Missing argument(s).");
        return 1;
    }
    print("Preparing transfer: category=%x, total=%ld, block=%ld, chunk=%ld", category, size, block, block);
    int status = prepareBulkTransfer(static_cast<int>(slot), peer, category, static_cast<uint32_t>(size),
                                     static_cast<uint16_t>(block), metadata);
    if (status != 0) {
        print("Error - Transfer prepare failed Status=%d", status);
        return 1;
    }
    print("Transfer prepared for PeerIdx=%ld Chunksize=%ld", slot, block);
    print("Sending Chunk=%u, PeerIdx=%ld", 0u, slot);
    uint32_t number = 0;
    status = sendBulkChunk(number);
    if (status != 0) print("Error - Chunk=%u, Status=%d", number, status);
    return status != 0 ? 1 : 0;
}

int KitCommands::prepareBulkTransfer(int slot, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t size, uint16_t block,
                                     const std::vector<uint8_t> &metadata) {
    const std::vector<uint8_t> id = testIdentifier();
    const int status = ujoYqaKit_bulkDataServerStartTransfer(
        current(), peer, category, id.data(), static_cast<uint16_t>(id.size()), size, block,
        metadata.empty() ? nullptr : metadata.data(), static_cast<uint16_t>(metadata.size()));
    if (status != 0) return status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        BulkSend &b = bulkSend_;
        b.client = current();
        b.peer = peer;
        b.slot = slot;
        b.data.resize(size);
        for (size_t k = 0; k < b.data.size(); ++k) b.data[k] = static_cast<uint8_t>(k % 256);
        b.chunk = block;
        b.sent = 0;
        b.start = seconds();
    }
    return 0;
}

// bds_timedsend slot seconds category
int KitCommands::timedSend(const std::vector<std::string> &tokens) {
    long slot = 0, duration = 0, category = 0;
    if (tokens.size() < 4 || !toInt(tokens[1], 0, kPeerSlots - 1, slot) || !toInt(tokens[2], 1, 86400, duration) ||
        !parseCategory(tokens[3], category) || peerAt(static_cast<int>(slot)) == nullptr) {
        print("Missing argument(s).");
        return 1;
    }
    ujoYqaKitPeer_t *peer = peerAt(static_cast<int>(slot));
    const std::vector<uint8_t> id = testIdentifier();
    const auto c = static_cast<uint16_t>(category);
    // Added again: a previous entry of the category goes first.
    ujoYqaKit_bulkDataServerRemoveManifestEntry(current(), c, id.data(), static_cast<uint16_t>(id.size()));
    if (ujoYqaKit_bulkDataServerAddManifestEntry(current(), c, id.data(), static_cast<uint16_t>(id.size()), nullptr,
                                                 0) != 0) {
        print("Error - Manifest not added");
        return 1;
    }
    print("Manifest added for Category 0x%02X", c);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timed_ = Timed();
        timed_.active = true;
        timed_.slot = static_cast<int>(slot);
        timed_.peer = peer;
        timed_.category = c;
        timed_.start = seconds();
        timed_.until = timed_.start + static_cast<double>(duration);
    }
    if (ujoYqaKit_bulkDataServerNotifyBulkData(current(), peer, c, id.data(), static_cast<uint16_t>(id.size())) != 0) {
        print("Error - Notify failed\n");
        std::lock_guard<std::mutex> lock(mutex_);
        timed_ = Timed();
        return 1;
    }
    print("Notify succeeded for peer (%p)", static_cast<void *>(peer));
    return 0;
}

int KitCommands::sendBulkChunk(uint32_t &number) {
    ClientHold client;
    ujoYqaKitPeer_t *peer = nullptr;
    std::vector<uint8_t> chunk;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        BulkSend &b = bulkSend_;
        if (b.peer == nullptr || b.sent >= b.data.size()) return kNothingToSend;
        const size_t length = std::min<size_t>(b.chunk, b.data.size() - b.sent);
        chunk.assign(b.data.begin() + b.sent, b.data.begin() + b.sent + length);
        number = static_cast<uint32_t>(b.sent / b.chunk);
        client = holdLocked(b.client);
        peer = b.peer;
        b.sent += length;
    }
    return ujoYqaKit_bulkDataServerTransferChunk(client.get(), peer, chunk.data(), static_cast<uint32_t>(chunk.size()));
}

void KitCommands::onBulkDataRequested(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint16_t limit,
                                      int validate) {
    auto *self = static_cast<KitCommands *>(context);
    int slot = 0;
    bool timed = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        slot = self->slotOf(peer);
        self->print("BDSBulkDataRequested: PeerIdx=%d, Category=0x%02X, Transaction limit=%d validate=%d", slot,
                    category, limit, validate);
        self->bulkSend_.limit = limit;
        timed = self->timed_.active && self->timed_.peer == peer;
    }
    if (!timed) return;
    constexpr uint32_t kTimedTransferSize = 16000;
    int status = self->prepareBulkTransfer(slot, peer, category, kTimedTransferSize, limit, {});
    if (status != 0) {
        self->print("Error - Transfer prepare failed %d", status);
    } else {
        uint32_t number = 0;
        self->print("Sending chunk %d for peer (%p)", 0, static_cast<void *>(peer));
        status = self->sendBulkChunk(number);
        if (status != 0) self->print("Error - chunk %d sending failed %d", static_cast<int>(number), status);
    }
    if (status != 0) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->timed_ = Timed();
    }
}

void KitCommands::onBulkChunkSent(void *context, ujoYqaKitPeer_t *peer, uint16_t category, uint32_t offset,
                                  int status) {
    auto *self = static_cast<KitCommands *>(context);
    bool more = false;
    uint32_t next = 0;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        BulkSend &b = self->bulkSend_;
        self->print("BDSBulkChunkDataSent: PeerIdx=%d, Category=0x%02X, Offset=%u, Status=%d", self->slotOf(peer),
                    category, offset, status);
        more = status == 0 && b.peer != nullptr && b.sent < b.data.size();
        if (status == 0 && b.peer != nullptr && !more) {
            const double duration = seconds() - b.start;
            self->print("BDSBulkChunkDataSent: completed duration=%.6f second throughput=%.2f", duration,
                        duration > 0 ? static_cast<double>(b.data.size()) / duration : 0.0);
        }
        next = more ? static_cast<uint32_t>(b.sent / b.chunk) : 0;
        if (more) self->print("BDSBulkChunkDataSent: Sending chunk=%u, PeerIdx=%d", next, b.slot);
    }
    if (!more) return;
    const int sent = self->sendBulkChunk(next);
    if (sent != 0) self->print("BDSBulkChunkDataSent: Error - chunk=%u failed Status=%d", next, sent);
}

void KitCommands::onBulkTransferCompleted(void *context, ujoYqaKitPeer_t *peer, uint16_t category, int status,
                                          const uint8_t *checksum, uint16_t checksumLength) {
    auto *self = static_cast<KitCommands *>(context);
    bool again = false;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->print("BDSTransferCompleted: checksum size=%d, checksum=%s", checksumLength,
                    port::yqakit::toHex(checksum, checksumLength).c_str());
        self->print("BDSTransferCompleted: PeerIdx=%d, Category=0x%02X, Status=%d", self->slotOf(peer), category,
                    status);
        Timed &t = self->timed_;
        if (t.active && t.peer == peer) {
            t.bytes += self->bulkSend_.data.size();
            const double now = seconds();
            again = status == 0 && now < t.until;
            if (!again) {
                const double duration = now - t.start;
                const double throughput = duration > 0 ? static_cast<double>(t.bytes) / duration : 0;
                self->print("BDSTransferCompleted: Duration=%.6f Seconds - Throughput=%.2f - Speed=%.4f Kbps",
                            duration, throughput, throughput / 1024);
                t = Timed();
            }
        }
        self->bulkSend_ = BulkSend();
    }
    if (!again) return;
    const std::vector<uint8_t> id = testIdentifier();
    ujoYqaKitPeer_t *target = nullptr;
    ClientHold client;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        target = self->timed_.peer;
        client = self->holdLocked(self->current());
    }
    if (ujoYqaKit_bulkDataServerNotifyBulkData(client.get(), target, category, id.data(),
                                               static_cast<uint16_t>(id.size())) != 0) {
        self->print("Error - Notify failed\n");
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->timed_ = Timed();
    }
}

}  // namespace yqakittest
