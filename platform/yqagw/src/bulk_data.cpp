// Bulk data server and client modules: large objects in blocks on the bulk
// stream, announced and steered by control commands 180-186. As server the
// gateway offers what its clients put in its manifest; as client it fetches
// the accessory's manifest and receives the blocks of one object.
#include "gateway.h"

#include "yqa_protocol.pb.h"
#include "yqagw_metrics.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace yqagw {
namespace {

constexpr const char *kServer = "bulkDataServer";
constexpr const char *kClient = "bulkDataClient";

enum BulkCommand : uint32_t {
    kGetManifest = 180,
    kManifestEntry = 181,
    kRequestTransfer = 182,
    kTransferStart = 183,
    kTransferComplete = 184,
    kStopTransfer = 185,
    kNotifyAvailable = 186,
};
enum BulkError : uint32_t {
    kOk = 0,
    kOutOfMemory = 2,
    kNotSupported = 3,
    kInvalid = 5,
    kNotFound = 6,
    kOtherTransfer = 7,
};
enum ServerEvent : uint32_t { kRequested = 1, kChunkSent = 2, kEnded = 3, kManifestWanted = 4 };
enum ClientEvent : uint32_t { kManifestReceived = 1, kTransferState = 2, kBlockReceived = 3, kAvailable = 4 };
enum TransferStatus : int32_t { kCompleted = 0, kStarted = 1, kFailed = 2, kStopped = 3, kDisconnected = 4 };

bool validHeader(const ujoYqaBulkHeader_t *header) {
    return header != nullptr && header->category <= YQA_BULK_MAX_CATEGORY && header->idLength <= YQA_BULK_ID_MAX;
}

bool sameId(const ujoYqaBulkHeader_t &header, const uint8_t *id, size_t length) {
    return header.idLength == length && std::memcmp(header.id, id, length) == 0;
}

bool sameHeader(const ujoYqaBulkHeader_t &a, const ujoYqaBulkHeader_t &b) {
    return a.category == b.category && sameId(a, b.id, b.idLength);
}

template <typename Bytes>
ujoYqaBulkHeader_t headerOf(const Bytes &id, uint32_t category) {
    ujoYqaBulkHeader_t header{};
    header.category = category;
    header.idLength = static_cast<uint16_t>(std::min<size_t>(id.size, YQA_BULK_ID_MAX));
    std::memcpy(header.id, id.bytes, header.idLength);
    return header;
}

template <typename Bytes>
void putId(Bytes &out, const ujoYqaBulkHeader_t &header) {
    out.size = static_cast<pb_size_t>(std::min<size_t>(header.idLength, sizeof out.bytes));
    std::memcpy(out.bytes, header.id, out.size);
}

template <typename T>
std::unique_ptr<T> zeroed() {
    auto value = std::make_unique<T>();
    std::memset(value.get(), 0, sizeof *value);
    return value;
}

}  // namespace

// ---- server ---------------------------------------------------------------

void Gateway::raiseBulkServer(uint32_t id, const ujoYqaBulkServerEvent_t &data) {
    ujoYqaBulkServerEvent_t copy = data;
    raiseModule(bulkServerCallback_, bulkServerContext_, id, &copy);
}

int Gateway::bulkServerInit(ujoYqaEventCallback_t callback, uint32_t context) {
    MainLock lock(*this);
    bulkServerCallback_ = callback;
    bulkServerContext_ = context;
    return YQA_STATUS_SUCCESS;
}

bool Gateway::bulkCategoryBusy(uint32_t category) const {
    return std::any_of(bulkServer_.begin(), bulkServer_.end(),
                       [&](const BulkServerState &s) { return s.active && s.category == category; });
}

const Gateway::BulkEntry *Gateway::bulkFindEntry(const BulkServerState &state, const uint8_t *id, size_t idLength,
                                                 uint32_t category) const {
    for (const BulkEntry &e : state.manifest)
        if (e.header.category == category && sameId(e.header, id, idLength)) return &e;
    for (const auto &group : bulkGroups_) {
        if (group.empty() || group.front().header.category != category) continue;
        for (const BulkEntry &e : group)
            if (sameId(e.header, id, idLength)) return &e;
    }
    return nullptr;
}

int Gateway::bulkServerAddEntry(uint8_t client, const ujoYqaBulkEntry_t *entry) {
    if (entry == nullptr || !validHeader(&entry->header) || entry->metadataLength > YQA_BULK_METADATA_MAX)
        return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    const uint32_t category = entry->header.category;
    if (bulkCategoryBusy(category)) return YQA_STATUS_BUSY;
    auto group = std::find_if(bulkGroups_.begin(), bulkGroups_.end(),
                              [&](const auto &g) { return !g.empty() && g.front().header.category == category; });
    if (group != bulkGroups_.end()) {
        GW_LOG(kServer, 1, "%s(): Manifest entry header found for category[%d]", __func__, static_cast<int>(category));
        for (const BulkEntry &e : *group) {
            if (!sameId(e.header, entry->header.id, entry->header.idLength)) continue;
            GW_LOG(kServer, 3, "%s(): Manifest entry already existed", __func__);
            return YQA_STATUS_INVALID_PARAMETERS;
        }
    } else {
        bulkGroups_.emplace_back();
        group = bulkGroups_.end() - 1;
    }
    BulkEntry stored;
    stored.header = entry->header;
    stored.client = client;
    stored.metadataLength = entry->metadataLength;
    std::memcpy(stored.metadata.data(), entry->metadata, entry->metadataLength);
    group->push_back(stored);
    GW_LOG(kServer, 2, "%s(): Manifest entry from client [%d] added into list", __func__, client);
    return YQA_STATUS_SUCCESS;
}

int Gateway::bulkServerRemoveEntry(uint8_t client, const ujoYqaBulkHeader_t *header) {
    if (!validHeader(header)) return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    if (bulkCategoryBusy(header->category)) return YQA_STATUS_BUSY;
    for (auto group = bulkGroups_.begin(); group != bulkGroups_.end(); ++group) {
        auto it = std::find_if(group->begin(), group->end(),
                               [&](const BulkEntry &e) { return sameHeader(e.header, *header); });
        if (it == group->end()) continue;
        if (it->client != client) break;
        group->erase(it);
        if (group->empty()) bulkGroups_.erase(group);
        GW_LOG(kServer, 2, "%s(): Manifest entry from client [%d] removed from the list", __func__, client);
        return YQA_STATUS_SUCCESS;
    }
    GW_LOG(kServer, 3, "%s(): Invaid ID", __func__);
    return YQA_STATUS_INVALID_PARAMETERS;
}

int Gateway::bulkServerNotify(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header) {
    if (!validHeader(header)) return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    GW_LOG(kServer, 2, "%s(): Client [%d] notify bulk data available to remote device [%d]", __func__, client, device);
    auto notify = zeroed<NotifyBulkDataAvailable>();
    putId(notify->value_1, *header);
    notify->value_2 = header->category;
    return sendControlCommand(device, kNotifyAvailable, notify.get(), nullptr);
}

int Gateway::bulkServerSendManifest(uint8_t client, uint16_t device, uint32_t category, uint32_t count,
                                    const ujoYqaBulkEntry_t *entries) {
    MainLock lock(*this);
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    BulkServerState &state = bulkServer_[recordIndex(*record)];
    if (count == 0 || entries == nullptr) {
        sendControlResponse(device, kGetManifest, kInvalid);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (state.active && state.hasEntry && state.category == category) {
        GW_LOG(kServer, 3, "%s(): Bulk data transfer in progress with remote device [%d]", __func__, device);
        return YQA_STATUS_BUSY;
    }
    state.manifest.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const ujoYqaBulkEntry_t &e = entries[i];
        if (e.header.category != category || !validHeader(&e.header) || e.metadataLength > YQA_BULK_METADATA_MAX) {
            GW_LOG(kServer, 3, "%s(): category mismatch in manifest entry", __func__);
            continue;
        }
        BulkEntry stored;
        stored.header = e.header;
        stored.client = client;
        stored.metadataLength = e.metadataLength;
        std::memcpy(stored.metadata.data(), e.metadata, e.metadataLength);
        state.manifest.push_back(stored);
    }
    sendControlResponse(device, kGetManifest, kOk);
    state.active = true;
    state.category = category;
    state.nextIndex = 0;
    bulkServerSendEntry(*record);
    return YQA_STATUS_SUCCESS;
}

void Gateway::bulkServerSendEntry(DeviceRecord &record) {
    BulkServerState &state = bulkServer_[recordIndex(record)];
    if (state.nextIndex >= state.manifest.size()) {
        GW_LOG(kServer, 2, "%s(): All manifest entries sent", "bulkDataServerSendManifestEntry");
        return;
    }
    const BulkEntry &e = state.manifest[state.nextIndex];
    GW_LOG(kServer, 2, "%s(): Send bulk data manifest entry [%d] to remote device [%d]",
           "bulkDataServerSendManifestEntry", static_cast<int>(state.nextIndex), record.handle);
    auto entry = zeroed<BulkDataManifestEntry>();
    putId(entry->value_1, e.header);
    entry->value_2 = e.header.category;
    entry->value_3 = static_cast<uint32_t>(state.nextIndex);
    entry->value_4 = static_cast<uint32_t>(state.manifest.size());
    entry->value_5.size = e.metadataLength;
    std::memcpy(entry->value_5.bytes, e.metadata.data(), e.metadataLength);
    sendControlCommand(record.handle, kManifestEntry, entry.get(), nullptr);
}

void Gateway::bulkServerCommand(DeviceRecord &record, const void *message) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    BulkServerState &state = bulkServer_[recordIndex(record)];
    const uint16_t device = record.handle;
    if (envelope->which_payload == 0 && envelope->command != kStopTransfer)
        GW_LOG(kServer, 3, "%s(): Empty envelope", "bulkDataServerCommandHandler");
    switch (envelope->command) {
    case kGetManifest: {
        const GetBulkDataManifest &request = envelope->payload.get_bulk_data_manifest;
        if (state.active) {
            GW_LOG(kServer, 3, "%s(): Another bulk data transfer is in progress with remote device [%d]",
                   "bulkDataServerCommandHandler", device);
            sendControlResponse(device, kGetManifest, kOtherTransfer);
            return;
        }
        if (request.value_1 > YQA_BULK_MAX_CATEGORY || request.value_2.size > YQA_BULK_ID_MAX) {
            GW_LOG(kServer, 3, "%s(): Invalid parameters", "bulkDataServerCommandHandler");
            sendControlResponse(device, kGetManifest, kNotSupported);
            return;
        }
        auto group = std::find_if(bulkGroups_.begin(), bulkGroups_.end(), [&](const auto &g) {
            return !g.empty() && g.front().header.category == request.value_1;
        });
        if (group != bulkGroups_.end()) {
            sendControlResponse(device, kGetManifest, kOk);
            state.active = true;
            state.category = request.value_1;
            state.manifest = *group;
            state.nextIndex = 0;
            bulkServerSendEntry(record);
            return;
        }
        GW_LOG(kServer, 2, "%s(): No manifest entry found in storage. wait manifest from application category %x",
               "bulkDataServerCommandHandler", static_cast<unsigned>(request.value_1));
        for (uint8_t client = 0; client < YQA_MAX_CLIENTS; ++client) {
            if (!clients_[client].registered) continue;
            ujoYqaBulkServerEvent_t data{};
            data.client = client;
            data.device = device;
            data.header = headerOf(request.value_2, request.value_1);
            raiseBulkServer(kManifestWanted, data);
        }
        return;
    }
    case kRequestTransfer: {
        const RequestBulkDataTransfer &request = envelope->payload.request_bulk_data_transfer;
        if (request.value_2 > YQA_BULK_MAX_CATEGORY) {
            GW_LOG(kServer, 3, "%s(): Category [%d] is not supported", "bulkDataServerCommandHandler",
                   static_cast<int>(request.value_2));
            sendControlResponse(device, kRequestTransfer, kNotSupported);
            return;
        }
        const BulkEntry *entry = bulkFindEntry(state, request.value_1.bytes, request.value_1.size, request.value_2);
        if (entry == nullptr) {
            GW_LOG(kServer, 3, "%s(): Manifest entry not found", "bulkDataServerCommandHandler");
            sendControlResponse(device, kRequestTransfer, kNotFound);
            return;
        }
        const bool same = state.hasEntry && sameHeader(state.entry.header, entry->header);
        if (request.value_3 != (same ? state.blocksSent : 0)) {
            GW_LOG(kServer, 3, "%s(): Invalid index", "bulkDataServerCommandHandler");
            sendControlResponse(device, kRequestTransfer, kNotFound);
            return;
        }
        GW_LOG(kServer, 2, "%s(): Valid index, notify client", "bulkDataServerCommandHandler");
        sendControlResponse(device, kRequestTransfer, kOk);
        if (!same) {
            const BulkEntry chosen = *entry;
            state.entry = chosen;
            state.hasEntry = true;
            state.bulkSize = 0;
            state.blocksSent = 0;
        }
        state.active = true;
        state.stopped = false;
        state.category = state.entry.header.category;
        state.limit = record.transactionLimit;
        ujoYqaBulkServerEvent_t data{};
        data.client = state.entry.client;
        data.device = device;
        data.header = state.entry.header;
        data.transactionLimit = state.limit;
        data.validate = request.value_4 ? 1 : 0;
        raiseBulkServer(kRequested, data);
        return;
    }
    case kTransferComplete: {
        const BulkDataTransferComplete &complete = envelope->payload.bulk_data_transfer_complete;
        if (!state.hasEntry || !sameHeader(state.entry.header, headerOf(complete.value_1, complete.value_2))) {
            GW_LOG(kServer, 3, "%s(): Invalid ID", "bulkDataServerCommandHandler");
            sendControlResponse(device, kTransferComplete, kNotFound);
            return;
        }
        sendControlResponse(device, kTransferComplete, kOk);
        ujoYqaBulkServerEvent_t data{};
        data.client = state.entry.client;
        data.device = device;
        data.header = state.entry.header;
        data.status = kCompleted;
        data.checksumLength = static_cast<uint8_t>(std::min<size_t>(complete.value_3.size, YQA_BULK_CHECKSUM_MAX));
        std::memcpy(data.checksum, complete.value_3.bytes, data.checksumLength);
        state = BulkServerState{};
        raiseBulkServer(kEnded, data);
        return;
    }
    case kStopTransfer: {
        sendControlResponse(device, kStopTransfer, kOk);
        ujoYqaBulkServerEvent_t data{};
        data.client = state.entry.client;
        data.device = device;
        data.header = state.entry.header;
        data.status = kStopped;
        const bool hadEntry = state.hasEntry;
        state = BulkServerState{};
        state.stopped = true;
        if (hadEntry) raiseBulkServer(kEnded, data);
        return;
    }
    default: return;
    }
}

int Gateway::bulkServerInitTransfer(uint8_t client, uint16_t device, const ujoYqaBulkHeader_t *header,
                                    uint32_t bulkSize, uint16_t blockSize, uint16_t metadataLength,
                                    const uint8_t *metadata) {
    if (!validHeader(header) || metadataLength > YQA_BULK_METADATA_MAX || (metadataLength > 0 && metadata == nullptr))
        return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    BulkServerState &state = bulkServer_[recordIndex(*record)];
    if (!state.active) {
        GW_LOG(kServer, 3, "%s(): Bulk Data transfer stopped by the remote device [%d]", __func__, device);
        return YQA_STATUS_BUSY;
    }
    state.metadataLength = metadataLength;
    if (metadataLength > 0) std::memcpy(state.metadata.data(), metadata, metadataLength);
    const BulkEntry *entry = bulkFindEntry(state, header->id, header->idLength, header->category);
    if (entry == nullptr) {
        GW_LOG(kServer, 3, "%s(): Manifest entry not found", __func__);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (entry->client != client) {
        GW_LOG(kServer, 3, "%s(): Invalid header", __func__);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (!state.hasEntry || !sameHeader(state.entry.header, *header)) {
        GW_LOG(kServer, 3, "%s(): Wrong manifest entry", __func__);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (state.limit == 0 || blockSize == 0 || blockSize > state.limit || bulkSize == 0) {
        GW_LOG(kServer, 3, "%s(): block_size [%d] can't be larger than transaction limit [%d]", __func__, blockSize,
               state.limit);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (state.bulkSize != 0) {
        if (state.blocksSent >= state.blockCount) {
            GW_LOG(kServer, 3, "%s(): This bulk data transfer is already completed", __func__);
            return YQA_STATUS_INVALID_PARAMETERS;
        }
        if (blockSize != state.blockSize) {
            GW_LOG(kServer, 3, "%s(): In consistent block size [%d], was [%d]", __func__, blockSize, state.blockSize);
            return YQA_STATUS_INVALID_PARAMETERS;
        }
        GW_LOG(kServer, 2, "%s(): Resume to transfer block [%d]", __func__, static_cast<int>(state.blocksSent));
        return YQA_STATUS_SUCCESS;
    }
    GW_LOG(kServer, 2, "%s(): Start new transfer bulk_size=%d block_size=%d", __func__, static_cast<int>(bulkSize),
           blockSize);
    state.bulkSize = bulkSize;
    state.blockSize = blockSize;
    state.blocksSent = 0;
    state.remaining = bulkSize;
    state.blockCount = (bulkSize + blockSize - 1) / blockSize;
    return YQA_STATUS_SUCCESS;
}

int Gateway::bulkServerStartTransfer(uint16_t device, uint32_t chunkSize, const uint8_t *data) {
    MainLock lock(*this);
    DeviceRecord *record = findDevice(device);
    if (record == nullptr || data == nullptr || chunkSize == 0) return YQA_STATUS_INVALID_PARAMETERS;
    BulkServerState &state = bulkServer_[recordIndex(*record)];
    if (!state.active || state.bulkSize == 0) return YQA_STATUS_BUSY;
    if ((chunkSize % state.blockSize != 0 && chunkSize != state.remaining) || chunkSize > state.remaining) {
        GW_LOG(kServer, 3, "%s(): chunk_size [%d] has to be multiple of block_size [%d]", __func__,
               static_cast<int>(chunkSize), state.blockSize);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    GW_LOG(kServer, 2, "%s(): Send new chunk of bulk data. chunk_size=%d block_size=%d remain_size=%d", __func__,
           static_cast<int>(chunkSize), state.blockSize, static_cast<int>(state.remaining));
    // The chunk is copied: the caller's buffer need not outlive the call.
    state.chunk.assign(data, data + chunkSize);
    state.chunkBlocks = 0;
    bulkServerAnnounceBlock(*record);
    return YQA_STATUS_SUCCESS;
}

void Gateway::bulkServerAnnounceBlock(DeviceRecord &record) {
    BulkServerState &state = bulkServer_[recordIndex(record)];
    state.blockLength = static_cast<uint16_t>(std::min<uint32_t>(state.blockSize, state.remaining));
    GW_LOG(kServer, 2, "%s(): Start bulk data transfer handle = %d,size = %d, index = %d out of %d",
           "bulkDataServerSendTransferStart", record.handle, state.blockLength, static_cast<int>(state.blocksSent),
           static_cast<int>(state.blockCount));
    auto start = zeroed<BulkDataTransferStart>();
    putId(start->value_1, state.entry.header);
    start->value_2 = state.entry.header.category;
    start->value_3 = state.blockLength;
    start->value_4 = state.blocksSent;
    start->value_5 = state.blockCount;
    start->value_6.size = state.metadataLength;
    std::memcpy(start->value_6.bytes, state.metadata.data(), state.metadataLength);
    sendControlCommand(record.handle, kTransferStart, start.get(), nullptr);
}

void Gateway::bulkServerResponse(DeviceRecord &record, uint32_t command, uint32_t error) {
    BulkServerState &state = bulkServer_[recordIndex(record)];
    if (error != 0 && (command == kManifestEntry || command == kNotifyAvailable || command == kTransferStart)) {
        state = BulkServerState{};
        return;
    }
    if (command == kManifestEntry) {
        ++state.nextIndex;
        GW_LOG(kServer, 2, "%s(): [%d] entry(s) out of [%d] sent", "bulkDataServerResponseHandler",
               static_cast<int>(state.nextIndex), static_cast<int>(state.manifest.size()));
        bulkServerSendEntry(record);
        return;
    }
    if (command != kTransferStart) return;
    if (state.stopped || !state.active) {
        GW_LOG(kServer, 3, "%s(): Bulk data transfer is stopped by the remote device [%d] already",
               "bulkDataServerResponseHandler", record.handle);
        return;
    }
    GW_LOG(kServer, 2, "%s(): Send bulk data on stream [%d]", "bulkDataServerResponseHandler", kStreamBulk);
    const size_t at = static_cast<size_t>(state.chunkBlocks) * state.blockSize;
    if (at + state.blockLength > state.chunk.size()) return;
    GW_LOG(kServer, 1, "%s() - Bulk Data Stream Length [%d]", "bulkDataServerResponseHandler", state.blockLength);
    deviceSendData(record.handle, kStreamBulk, state.chunk.data() + at, state.blockLength, 0, nullptr);
}

void Gateway::bulkServerDataSent(uint16_t device) {
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return;
    BulkServerState &state = bulkServer_[recordIndex(*record)];
    if (!state.active || state.bulkSize == 0) return;
    ++state.blocksSent;
    ++state.chunkBlocks;
    state.remaining -= std::min<uint32_t>(state.remaining, state.blockLength);
    GW_LOG(kServer, 2, "%s(): [%d] bulk data block(s) sent", "bulkDataServerDataSent",
           static_cast<int>(state.blocksSent));
    if (state.blocksSent < state.blockCount &&
        static_cast<size_t>(state.chunkBlocks) * state.blockSize < state.chunk.size()) {
        bulkServerAnnounceBlock(*record);
        return;
    }
    ujoYqaBulkServerEvent_t data{};
    data.client = state.entry.client;
    data.device = device;
    data.header = state.entry.header;
    data.offset = (state.blocksSent - 1) * state.blockSize;
    data.blocksSent = state.blocksSent;
    raiseBulkServer(kChunkSent, data);
}

void Gateway::bulkServerDisconnected(DeviceRecord &record) { bulkServer_[recordIndex(record)] = BulkServerState{}; }

// ---- client ---------------------------------------------------------------

void Gateway::raiseBulkClient(uint32_t id, const ujoYqaBulkClientEvent_t &data) {
    ujoYqaBulkClientEvent_t copy = data;
    raiseModule(bulkClientCallback_, bulkClientContext_, id, &copy);
}

int Gateway::bulkClientInit(ujoYqaEventCallback_t callback, uint32_t context) {
    MainLock lock(*this);
    bulkClientCallback_ = callback;
    bulkClientContext_ = context;
    return YQA_STATUS_SUCCESS;
}

int Gateway::bulkClientGetManifest(uint8_t client, uint16_t device, uint32_t category,
                                   const ujoYqaBulkHeader_t *identifier) {
    if (category > YQA_BULK_MAX_CATEGORY || (identifier != nullptr && !validHeader(identifier)))
        return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    BulkClientState &state = bulkClient_[recordIndex(*record)];
    if (state.active || state.requested) {
        GW_LOG(kClient, 3, "%s(): Another bulk data transfer is in progress with remote device [%d]", __func__, device);
        return YQA_STATUS_BUSY;
    }
    auto request = zeroed<GetBulkDataManifest>();
    request->value_1 = category;
    if (identifier != nullptr) putId(request->value_2, *identifier);
    GW_LOG(kClient, 2, "%s(): Query manifest from remote device [%d]", __func__, device);
    const int result = sendControlCommand(device, kGetManifest, request.get(), nullptr);
    if (result != YQA_STATUS_SUCCESS) return result;
    state = BulkClientState{};
    state.client = client;
    state.requested = true;
    return YQA_STATUS_SUCCESS;
}

int Gateway::bulkClientRequest(uint8_t, uint16_t device, const ujoYqaBulkHeader_t *header, uint32_t index,
                               uint8_t validate) {
    MainLock lock(*this);
    yqaMetricsBdcInitRecorder();
    if (!validHeader(header)) return YQA_STATUS_INVALID_PARAMETERS;
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    BulkClientState &state = bulkClient_[recordIndex(*record)];
    const bool listed = std::any_of(state.entries.begin(), state.entries.end(),
                                    [&](const ujoYqaBulkManifestItem_t &e) { return sameHeader(e.header, *header); });
    const bool sameEntry = state.requesting && sameHeader(state.header, *header);
    if (!listed) {
        GW_LOG(kClient, 3, "%s(): Manifest entry not found in the list", __func__);
        yqaMetricsBdcFailure(YQA_STATUS_INVALID_PARAMETERS);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    if (index != (sameEntry ? state.blocksReceived : 0)) {
        GW_LOG(kClient, 3, "%s(): Invalid index", __func__);
        yqaMetricsBdcFailure(YQA_STATUS_INVALID_PARAMETERS);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    auto request = zeroed<RequestBulkDataTransfer>();
    putId(request->value_1, *header);
    request->value_2 = header->category;
    request->value_3 = index;
    request->value_4 = validate != 0;
    GW_LOG(kClient, 2, "%s(): Request bulk data transfer", __func__);
    const int result = sendControlCommand(device, kRequestTransfer, request.get(), nullptr);
    if (result != YQA_STATUS_SUCCESS) return result;
    if (!sameEntry) {
        state.blocksReceived = 0;
        state.blockCount = 0;
    }
    state.requesting = true;
    state.header = *header;
    return YQA_STATUS_SUCCESS;
}

int Gateway::bulkClientComplete(uint8_t, uint16_t device, const ujoYqaBulkHeader_t *header, uint8_t checksumLength,
                                const uint8_t *checksum) {
    if (!validHeader(header) || checksumLength > YQA_BULK_CHECKSUM_MAX || (checksumLength > 0 && checksum == nullptr))
        return YQA_STATUS_INVALID_PARAMETERS;
    MainLock lock(*this);
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    BulkClientState &state = bulkClient_[recordIndex(*record)];
    const bool listed = std::any_of(state.entries.begin(), state.entries.end(),
                                    [&](const ujoYqaBulkManifestItem_t &e) { return sameHeader(e.header, *header); });
    if (!listed) {
        yqaMetricsBdcFailure(YQA_STATUS_INVALID_PARAMETERS);
        return YQA_STATUS_INVALID_PARAMETERS;
    }
    auto complete = zeroed<BulkDataTransferComplete>();
    putId(complete->value_1, *header);
    complete->value_2 = header->category;
    complete->value_3.size = checksumLength;
    if (checksumLength > 0) std::memcpy(complete->value_3.bytes, checksum, checksumLength);
    GW_LOG(kClient, 2, "%s(): Complete bulk data transfer", __func__);
    return sendControlCommand(device, kTransferComplete, complete.get(), nullptr);
}

int Gateway::bulkClientStop(uint8_t client, uint16_t device) {
    MainLock lock(*this);
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return YQA_STATUS_INVALID_PARAMETERS;
    if (!bulkClient_[recordIndex(*record)].active) return YQA_STATUS_SUCCESS;
    GW_LOG(kClient, 2, "%s(): Client [%d] stop bulk data transfer on remote device [%d]", __func__, client, device);
    return sendControlCommand(device, kStopTransfer, nullptr, nullptr);
}

void Gateway::bulkClientEnd(DeviceRecord &record, int32_t status) {
    BulkClientState &state = bulkClient_[recordIndex(record)];
    if (state.requesting) {
        GW_LOG(kClient, 2, "%s() - Pending Transfer Terminated", "bulkDataClientCleanup");
        ujoYqaBulkClientEvent_t data{};
        data.client = state.client;
        data.device = record.handle;
        data.header = state.header;
        data.status = status;
        state = BulkClientState{};
        raiseBulkClient(kTransferState, data);
        return;
    }
    GW_LOG(kClient, 2, "%s() - No Pending Transfer", "bulkDataClientCleanup");
    state = BulkClientState{};
}

void Gateway::bulkClientResponse(DeviceRecord &record, uint32_t command, uint32_t error) {
    BulkClientState &state = bulkClient_[recordIndex(record)];
    switch (command) {
    case kGetManifest:
        if (error == 0) {
            state.active = true;
            return;
        }
        {
            ujoYqaBulkClientEvent_t data{};
            data.client = state.client;
            data.device = record.handle;
            state = BulkClientState{};
            raiseBulkClient(kManifestReceived, data);
        }
        return;
    case kRequestTransfer:
        if (error == 0) return;
        yqaMetricsBdcFailure(yqaMetricsUtilsConvertPBErrorCode(error));
        bulkClientEnd(record, kFailed);
        return;
    case kTransferComplete:
        if (error == 0) {
            GW_LOG(kClient, 2, "%s(): Transfer completed", "bulkDataClientResponseHandler");
            yqaMetricsBdcSuccess();
            bulkClientEnd(record, kCompleted);
            return;
        }
        yqaMetricsBdcFailure(yqaMetricsUtilsConvertPBErrorCode(error));
        bulkClientEnd(record, kFailed);
        return;
    case kStopTransfer:
        if (error == 0) bulkClientEnd(record, kStopped);
        return;
    default: return;
    }
}

void Gateway::bulkClientCommand(DeviceRecord &record, const void *message) {
    const auto *envelope = static_cast<const ControlEnvelope *>(message);
    BulkClientState &state = bulkClient_[recordIndex(record)];
    const uint16_t device = record.handle;
    if (envelope->which_payload == 0) {
        GW_LOG(kClient, 3, "%s(): Empty envelope", "bulkDataClientCommandHandler");
        sendControlResponse(device, envelope->command, kInvalid);
        return;
    }
    switch (envelope->command) {
    case kManifestEntry: {
        const BulkDataManifestEntry &entry = envelope->payload.bulk_data_manifest_entry;
        if (!state.active) {
            sendControlResponse(device, kManifestEntry, kNotSupported);
            return;
        }
        const ujoYqaBulkHeader_t header = headerOf(entry.value_1, entry.value_2);
        const bool duplicate = std::any_of(state.entries.begin(), state.entries.end(),
                                           [&](const ujoYqaBulkManifestItem_t &e) { return sameHeader(e.header, header); });
        if (duplicate) {
            GW_LOG(kClient, 3, "%s(): Manifest entry is already in the list", "bulkDataClientCommandHandler");
            sendControlResponse(device, kManifestEntry, kNotFound);
            return;
        }
        ujoYqaBulkManifestItem_t item{};
        item.header = header;
        item.index = entry.value_3;
        item.count = entry.value_4;
        item.metadataLength = static_cast<uint16_t>(entry.value_5.size);
        std::memcpy(item.metadata, entry.value_5.bytes, entry.value_5.size);
        state.entries.push_back(item);
        state.expected = entry.value_4;
        GW_LOG(kClient, 2, "%s(): Manifest entry from remote device [%d] added into list",
               "bulkDataClientCommandHandler", device);
        GW_LOG(kClient, 2, "%s(): Received [%d] manifest entries out of total [%d]", "bulkDataClientCommandHandler",
               static_cast<int>(state.entries.size()), static_cast<int>(state.expected));
        sendControlResponse(device, kManifestEntry, kOk);
        if (state.entries.size() < state.expected) return;
        GW_LOG(kClient, 2, "%s(): Compelete manifest received from remote device [%d]", "bulkDataClientCommandHandler",
               device);
        const std::vector<ujoYqaBulkManifestItem_t> all = state.entries;
        ujoYqaBulkClientEvent_t data{};
        data.client = state.client;
        data.device = device;
        data.count = static_cast<uint32_t>(all.size());
        data.entries = all.data();
        raiseBulkClient(kManifestReceived, data);
        return;
    }
    case kTransferStart: {
        const BulkDataTransferStart &start = envelope->payload.bulk_data_transfer_start;
        uint32_t error = kOk;
        const ujoYqaBulkHeader_t header = headerOf(start.value_1, start.value_2);
        if (start.value_2 > YQA_BULK_MAX_CATEGORY) {
            error = kNotSupported;
        } else if (!state.requesting || !sameHeader(state.header, header)) {
            GW_LOG(kClient, 3, "%s(): Manifest ID not found in the list", "bulkDataClientCommandHandler");
            error = kNotFound;
        } else if (start.value_4 > state.blocksReceived || start.value_6.size > YQA_BULK_METADATA_MAX) {
            GW_LOG(kClient, 3, "%s(): Invalid index", "bulkDataClientCommandHandler");
            error = kNotFound;
        }
        if (error != kOk) {
            yqaMetricsBdcFailure(yqaMetricsUtilsConvertPBErrorCode(error));
            sendControlResponse(device, kTransferStart, error);
            return;
        }
        state.metadataLength = static_cast<uint16_t>(start.value_6.size);
        std::memcpy(state.metadata.data(), start.value_6.bytes, start.value_6.size);
        if (start.value_4 == 0) state.blockCount = start.value_5;
        GW_LOG(kClient, 2, "%s(): Valid Index [%d], start bulk data transfer", "bulkDataClientCommandHandler",
               static_cast<int>(start.value_4));
        sendControlResponse(device, kTransferStart, kOk);
        ujoYqaBulkClientEvent_t data{};
        data.client = state.client;
        data.device = device;
        data.header = state.header;
        data.status = kStarted;
        data.metadataLength = state.metadataLength;
        data.metadata = state.metadata.data();
        raiseBulkClient(kTransferState, data);
        return;
    }
    case kNotifyAvailable: {
        const NotifyBulkDataAvailable &notify = envelope->payload.notify_bulk_data_available;
        GW_LOG(kClient, 2, "%s(): Remote device [%d] notified data is avaliable", "bulkDataClientCommandHandler",
               device);
        sendControlResponse(device, kNotifyAvailable, kOk);
        for (uint8_t client = 0; client < YQA_MAX_CLIENTS; ++client) {
            if (!clients_[client].registered) continue;
            ujoYqaBulkClientEvent_t data{};
            data.client = client;
            data.device = device;
            data.header = headerOf(notify.value_1, notify.value_2);
            raiseBulkClient(kAvailable, data);
        }
        return;
    }
    default: return;
    }
}

void Gateway::bulkClientDataReceived(uint16_t device, const uint8_t *bytes, size_t length) {
    DeviceRecord *record = findDevice(device);
    if (record == nullptr) return;
    BulkClientState &state = bulkClient_[recordIndex(*record)];
    if (!state.requesting) return;
    ++state.blocksReceived;
    state.block.assign(bytes, bytes + length);
    GW_LOG(kClient, 2, "%s(): [%d] block(s) received out of [%d] from device [%d]", "bulkDataClientDataReceived",
           static_cast<int>(state.blocksReceived), static_cast<int>(state.blockCount), device);
    yqaMetricsBdcRecordDataSize(static_cast<uint32_t>(length));
    ujoYqaBulkClientEvent_t data{};
    data.client = state.client;
    data.device = device;
    data.header = state.header;
    data.blocksReceived = state.blocksReceived;
    data.blockCount = state.blockCount;
    data.blockLength = static_cast<uint16_t>(state.block.size());
    data.block = state.block.data();
    data.metadataLength = state.metadataLength;
    data.metadata = state.metadata.data();
    raiseBulkClient(kBlockReceived, data);
}

void Gateway::bulkClientDisconnected(DeviceRecord &record) {
    BulkClientState &state = bulkClient_[recordIndex(record)];
    if (!state.active && !state.requested) return;
    yqaMetricsBdcFailure(YQA_STATUS_UNABLE_TO_CONNECT);
    bulkClientEnd(record, kDisconnected);
}

}  // namespace yqagw
