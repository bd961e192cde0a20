/*
 * Builds the firmware update requests and turns the answers into gateway callbacks. The builders
 * return an opcode with its parameter bytes and send nothing themselves; report takes an incoming
 * opcode and its parameters, checks the length and calls the matching callback if it is set. The
 * code keeps no state, so pairing an answer with its request is left to the caller. The info list
 * is walked twice, first to count the entries and then to unpack them into fixed records.
 */
#include "firmware_client.h"

#include <vector>

#include "ujo_log.h"

namespace blemesh {
namespace firmware {
namespace {

const char kTag[] = "blemesh_stack";
constexpr uint16_t kCompany = BLEMESH_PLATFORM_COMPANY_ID;
constexpr uint8_t kInfoGet = 0x10, kInfoStatus = 0x11, kMetadataCheck = 0x12, kMetadataStatus = 0x13, kStart = 0x14,
                  kUpdateStatus = 0x15, kUpdateGet = 0x16, kApply = 0x17, kCancel = 0x18;
// Record layout: byte 0 is the id length, 1 to 108 the id, 109 the URI length and 110 onwards the
// URI. A full URI ends at byte 364, so BLEMESH_FW_ENTRY_SIZE must be at least 365.
constexpr size_t kIdAt = 1, kIdMax = 108, kUriLengthAt = 109, kUriAt = 110, kUriMax = 255;

// A three-byte vendor opcode with the company id low byte first: op 0x10 with company 0x1234 would
// give 0xd03412.
uint32_t opcode(uint8_t op) { return uint32_t(0xc0 | op) << 16 | uint32_t(kCompany & 0xff) << 8 | (kCompany >> 8); }

// Returns true so that report can end with it: the opcode was recognised, so a bad message counts
// as handled and is not passed on.
bool malformed(uint8_t op, size_t length) {
    ujoLog_log(0, UJO_LOG_WARNING, kTag, "malformed firmware update message 0x%02x (%zu bytes) dropped", op, length);
    return true;
}

// The entries as fixed records; false when the list overruns the message.
bool entries(const Bytes &p, uint8_t count, std::vector<uint8_t> &out) {
    size_t at = 2;
    out.assign(size_t(count) * BLEMESH_FW_ENTRY_SIZE, 0);
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t *e = out.data() + size_t(i) * BLEMESH_FW_ENTRY_SIZE;
        // The id must leave room for the URI length byte behind it, hence >= here but > in the URI
        // check below. With p = {2, 0, 1, 0xaa, 0} the id ends at 4, its URI length is 0 and at
        // finishes at 5, the size of p.
        if (at >= p.size() || p[at] > kIdMax || at + 1 + p[at] >= p.size()) return false;
        e[0] = p[at];
        std::copy(p.begin() + long(at + 1), p.begin() + long(at + 1 + p[at]), e + kIdAt);
        at += 1 + p[at];
        if (at + 1 + p[at] > p.size() || p[at] > kUriMax) return false;
        e[kUriLengthAt] = p[at];
        std::copy(p.begin() + long(at + 1), p.begin() + long(at + 1 + p[at]), e + kUriAt);
        at += 1 + p[at];
    }
    return at == p.size();
}

}  // namespace

blob::Request infoGet(uint8_t first, uint8_t limit) { return {opcode(kInfoGet), {first, limit}}; }

blob::Request metadataCheck(uint8_t index, const uint8_t *metadata, uint8_t length) {
    Bytes p{index};
    // A null pointer leaves out the metadata whatever length says.
    if (metadata) p.insert(p.end(), metadata, metadata + length);
    return {opcode(kMetadataCheck), p};
}

blob::Request start(uint8_t ttl, uint16_t timeoutBase, const uint8_t blobId[8], uint8_t index,
                    const uint8_t *metadata, uint8_t length) {
    // The timeout goes out low byte first; without metadata the request is 12 bytes long.
    Bytes p{ttl, uint8_t(timeoutBase), uint8_t(timeoutBase >> 8)};
    p.insert(p.end(), blobId, blobId + 8);
    p.push_back(index);
    if (metadata) p.insert(p.end(), metadata, metadata + length);
    return {opcode(kStart), p};
}

blob::Request updateGet() { return {opcode(kUpdateGet), {}}; }
blob::Request apply() { return {opcode(kApply), {}}; }
blob::Request cancel() { return {opcode(kCancel), {}}; }

bool report(uint16_t net, uint16_t source, uint32_t code, const Bytes &p, const gateway_cb &cb) {
    if (code > 0xffffff || (code & 0xffff) != (opcode(0) & 0xffff)) return false;
    const uint8_t op = uint8_t(code >> 16 & 0x3f);
    switch (op) {
    case kInfoStatus: {
        std::vector<uint8_t> records;
        if (p.size() < 2) return malformed(op, p.size());
        // The count is of all entries; those listed follow the first index.
        size_t listed = 0;
        // This pass reads length bytes to find the number of entries. A last URI that overruns the
        // message ends the loop too, and entries then rejects it.
        for (size_t at = 2; at < p.size(); ++listed) {
            at += 1 + p[at];
            if (at >= p.size()) return malformed(op, p.size());
            at += 1 + p[at];
        }
        if (listed > 255 || !entries(p, uint8_t(listed), records)) return malformed(op, p.size());
        // The records are freed when report returns, so the callback must copy what it keeps.
        if (cb.mesh_fw_update_info_status_cb)
            cb.mesh_fw_update_info_status_cb(net, source, uint8_t(listed), p[1], listed ? records.data() : nullptr);
        return true;
    }
    case kMetadataStatus:
        if (p.size() != 3) return malformed(op, p.size());
        if (cb.mesh_fw_update_metadata_status_cb) cb.mesh_fw_update_metadata_status_cb(net, source, p[0], p[1], p[2]);
        return true;
    case kUpdateStatus:
        // Four single bytes, a little-endian 16-bit value at 4, eight bytes at 6 and a last byte
        // at 14 make 15. The eight bytes are passed as a pointer into p, not as a copy.
        if (p.size() != 15) return malformed(op, p.size());
        if (cb.mesh_fw_update_status_cb)
            cb.mesh_fw_update_status_cb(net, source, p[0], p[1], p[2], p[3], uint16_t(p[4] | p[5] << 8), p.data() + 6,
                                        p[14]);
        return true;
    default:
        return false;
    }
}

}  // namespace firmware
}  // namespace blemesh
