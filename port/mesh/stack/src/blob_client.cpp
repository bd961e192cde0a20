#include "blob_client.h"

#include "ujo_log.h"

namespace blemesh {
namespace blob {
namespace {

const char kTag[] = "blemesh_stack";
constexpr uint16_t kCompany = BLEMESH_PLATFORM_COMPANY_ID;
constexpr uint8_t kStart = 0x01, kTransferStatus = 0x02, kBlockStart = 0x03, kBlockStatus = 0x04, kChunk = 0x05,
                  kBlockGet = 0x06, kTransferGet = 0x07, kInfoGet = 0x08, kInfoStatus = 0x09, kCancel = 0x0a,
                  kBlockStatusEncoded = 0x0b;
// The server's phases, and those reported for them.
constexpr uint8_t kServerIdle = 0, kServerReceiving = 1, kServerComplete = 2;
constexpr uint8_t kPhaseWaitingStart = 1, kPhaseWaitingBlock = 2, kPhaseComplete = 4, kPhaseUnknown = 0xff;
constexpr uint8_t kFormatNoneMissing = 1, kFormatSomeMissing = 2, kFormatEncoded = 3;

uint32_t opcode(uint8_t op) { return uint32_t(0xc0 | op) << 16 | uint32_t(kCompany & 0xff) << 8 | (kCompany >> 8); }

void putLe(Bytes &out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t le(const Bytes &p, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[at + size_t(i)];
    return v;
}

uint8_t phaseOf(uint8_t serverPhase) {
    switch (serverPhase) {
    case kServerIdle: return kPhaseWaitingStart;
    case kServerReceiving: return kPhaseWaitingBlock;
    case kServerComplete: return kPhaseComplete;
    default: return kPhaseUnknown;
    }
}

bool malformed(uint8_t op, size_t length) {
    ujoLog_log(0, UJO_LOG_WARNING, kTag, "malformed BLOB message 0x%02x (%zu bytes) dropped", op, length);
    return true;
}

// The server lists the block's missing chunks; an empty list is "none
// missing", anything else goes on as the list (the client cannot tell "all"
// without the block's chunk count, and the list says it as well).
void blockStatus(uint16_t source, const Bytes &p, const gateway_cb &cb) {
    const uint8_t *bits = p.data() + 3;
    const uint16_t length = uint16_t(p.size() - 3);
    bool any = false;
    for (uint16_t i = 0; i < length; ++i) any = any || bits[i] != 0;
    if (!cb.mesh_blob_block_status_cb) return;
    if (any)
        cb.mesh_blob_block_status_cb(source, p[0], kFormatSomeMissing, uint16_t(le(p, 1, 2)), 0, bits, length);
    else
        cb.mesh_blob_block_status_cb(source, p[0], kFormatNoneMissing, uint16_t(le(p, 1, 2)), 0, nullptr, 0);
}

}  // namespace

Request Client::transferGet() const { return {opcode(kTransferGet), {}}; }
Request Client::infoGet() const { return {opcode(kInfoGet), {}}; }

Request Client::start(uint64_t blobId, uint32_t size, uint8_t blockSizeLog, uint16_t chunkSize) const {
    Bytes p;
    putLe(p, blobId, 8);
    putLe(p, size, 4);
    p.push_back(blockSizeLog);
    putLe(p, chunkSize, 2);
    return {opcode(kStart), p};
}

Request Client::cancel(uint64_t blobId) const {
    Bytes p;
    putLe(p, blobId, 8);
    return {opcode(kCancel), p};
}

Request Client::blockStart(uint16_t node, uint16_t block) {
    blocks_[node] = block;
    Bytes p;
    putLe(p, block, 2);
    return {opcode(kBlockStart), p};
}

Request Client::chunk(uint16_t chunk, const uint8_t *data, uint16_t length) const {
    Bytes p;
    putLe(p, chunk, 2);
    p.insert(p.end(), data, data + length);
    return {opcode(kChunk), p};
}

Request Client::blockGet(uint16_t node) const {
    const auto it = blocks_.find(node);
    Bytes p;
    putLe(p, it == blocks_.end() ? 0 : it->second, 2);
    return {opcode(kBlockGet), p};
}

bool Client::report(uint16_t source, uint32_t code, const Bytes &p, const gateway_cb &cb) const {
    if (code > 0xffffff || (code & 0xffff) != (opcode(0) & 0xffff)) return false;
    const uint8_t op = uint8_t(code >> 16 & 0x3f);
    switch (op) {
    case kTransferStatus:
        // status, phase, BLOB ID (8), bytes received (4)
        if (p.size() != 14) return malformed(op, p.size());
        if (cb.mesh_blob_xfer_status_cb)
            cb.mesh_blob_xfer_status_cb(source, p[0], 0, phaseOf(p[1]), 1, le(p, 2, 8), 0, 0, 0, 0, nullptr, 0);
        return true;
    case kInfoStatus:
        if (p.size() != 13) return malformed(op, p.size());
        if (cb.mesh_blob_info_status_cb)
            cb.mesh_blob_info_status_cb(source, p[0], p[1], uint16_t(le(p, 2, 2)), uint16_t(le(p, 4, 2)),
                                        uint32_t(le(p, 6, 4)), uint16_t(le(p, 10, 2)), p[12]);
        return true;
    case kBlockStatus:
        if (p.size() < 3) return malformed(op, p.size());
        blockStatus(source, p, cb);
        return true;
    case kBlockStatusEncoded:
        // The missing chunks as a list of numbers, passed on as they came.
        if (p.size() < 3) return malformed(op, p.size());
        if (cb.mesh_blob_block_status_cb)
            cb.mesh_blob_block_status_cb(source, p[0], kFormatEncoded, uint16_t(le(p, 1, 2)), 0,
                                         p.size() > 3 ? p.data() + 3 : nullptr, uint16_t(p.size() - 3));
        return true;
    default:
        return false;
    }
}

}  // namespace blob
}  // namespace blemesh
