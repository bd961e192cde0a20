/*
 * Converts between bytes and hex text, formats identifiers for printing, pairs request opcodes
 * with their status opcodes and finds provisioning data in an advertisement. Parsing is lenient:
 * characters that are not hex digits do not cause an error, but the two array parsers treat them
 * differently. hexstr_to_bytearr relies on hexstr_to_byte for each pair, while hex_to_bytes judges
 * each digit separately. Both opcode lookups search the same constant table, and no function keeps
 * state between calls.
 */
#include "mesh_mgr_util.h"

#include <cstdio>
#include <cstring>

#include "mesh_mgr_log.h"

namespace {

constexpr uint8_t kAdvScanSize = 32;
constexpr uint8_t kAdTypeServiceData = 0x16;
constexpr uint16_t kMeshProvisioningService = 0x1827;

// Gives -1 for other characters; hexstr_to_byte then stops, while hex_to_bytes counts the digit as
// 0.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Request opcodes and the status that answers them; the first request of a
// row is the get message of that status.
struct OpcodeRow {
    uint32_t status;
    // Unused places are 0, which get_status_op_code skips.
    uint32_t requests[5];
    // False when the first request is not a get message; get_query_op_code then answers 0.
    bool has_query;
};

const OpcodeRow kOpcodes[] = {
    {0x8204, {0x8201, 0x8202, 0x8203}, true},
    {0x8208, {0x8205, 0x8206, 0x8207, 0x8209, 0x820A}, true},
    {0x43, {0x822A}, true},
    {0x46, {0x822B}, true},
    {0x47, {0x822C}, true},
    {0x4A, {0x822D}, true},
    {0x4B, {0x822E}, true},
    {0x4E, {0x822F}, true},
    {0x50, {0x4F}, true},
    {0x52, {0x8231}, false},
    {0x804A, {0x8049}, false},
    {0x824E, {0x824B, 0x824C, 0x824D}, true},
    {0x8252, {0x824F, 0x8250, 0x8251}, true},
    {0x8258, {0x8257}, true},
    {0x8260, {0x825D, 0x825E}, true},
    {0x8266, {0x8261, 0x8264}, true},
    {0x8263, {0x8262, 0x826B}, true},
    {0x8268, {0x8267, 0x8269}, true},
    {0x8278, {0x826D, 0x8276, 0x8277}, true},
    {0x8271, {0x826E, 0x826F, 0x8270}, true},
    {0x8275, {0x8272, 0x8273, 0x8274}, true},
    {0x827E, {0x827D}, true},
};

}  // namespace

extern "C" {

char *bytes_to_hex(const uint8_t *data, size_t length, char *buffer, size_t buffer_size) {
    // The comparison leaves room for the terminator: 2 bytes need a buffer of at least 5. The
    // memset below supplies that terminator.
    if (!data || !buffer || 2 * length >= buffer_size) return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    std::memset(buffer, 0, buffer_size);
    for (size_t i = 0; i < length; ++i) {
        buffer[2 * i] = kDigits[data[i] >> 4];
        buffer[2 * i + 1] = kDigits[data[i] & 0x0f];
    }
    return buffer;
}

// Returns 1 on success, not the number of digits used. "1g" gives 0x01 and "g1" gives 0x00.
int hexstr_to_byte(const char *text, uint32_t text_length, uint8_t *out) {
    if (!text || !out || text_length < 1 || text_length > 2) {
        MESH_LOGW("wrong parameters hexstr %p hexstr_len %u byte %p", static_cast<const void *>(text), text_length,
                  static_cast<void *>(out));
        return -1;
    }
    // Like a "%x" scan: the digits up to the first that is not one.
    unsigned value = 0;
    for (uint32_t i = 0; i < text_length; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) break;
        value = value * 16 + unsigned(d);
    }
    *out = uint8_t(value);
    return 1;
}

int hexstr_to_bytearr(const char *text, uint32_t text_length, uint8_t *buffer, uint32_t buffer_size) {
    if (!text || !text_length || !buffer || !buffer_size) {
        MESH_LOGW("wrong parameter(s). hexstr %p hexstr_len %u bytearr %p bytearr_len %u",
                  static_cast<const void *>(text), text_length, static_cast<void *>(buffer), buffer_size);
        return -1;
    }
    const uint32_t need = (text_length + 1) / 2;
    if (buffer_size < need) {
        MESH_LOGW("wrong parameter for byte array. need %d, but given %d", int(need), int(buffer_size));
        return -1;
    }
    uint32_t pos = 0, out = 0;
    // With an odd length the first digit forms a byte of its own, as if a zero stood before it:
    // "abc" becomes 0x0a, 0xbc and the result is 2.
    if (text_length % 2) {
        hexstr_to_byte(text, 1, &buffer[out++]);
        pos = 1;
    }
    for (; pos < text_length; pos += 2) hexstr_to_byte(text + pos, 2, &buffer[out++]);
    return int(out);
}

// Stops at the shorter of text and buffer and still returns 0, so the caller cannot tell how many
// bytes were written. An unpaired last digit is ignored, and "1g" gives 0x10 here.
int hex_to_bytes(const char *text, size_t text_length, uint8_t *buffer, size_t buffer_size) {
    if (!text || !buffer) return -1;
    for (size_t i = 0; 2 * i + 1 < text_length && i < buffer_size; ++i) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        buffer[i] = uint8_t(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
    }
    return 0;
}

void print_uuid(char *buffer, const uint8_t *uuid, size_t buffer_size) {
    if (!buffer || !uuid || !buffer_size) return;
    buffer[0] = '\0';
    size_t used = 0;
    // The full text takes 49 bytes: 16 times three characters and the terminator. snprintf returns
    // the length it wanted to write, so after a cut-off used passes buffer_size and the loop ends.
    for (int i = 0; i < 16 && used + 1 < buffer_size; ++i)
        used += size_t(std::snprintf(buffer + used, buffer_size - used, "%02x ", uuid[i]));
}

// Writes 17 characters and a terminator without a size check, so buffer must hold at least 18
// bytes.
void get_bd_addr_as_string(const uint8_t *address, char *buffer) {
    if (!address || !buffer) return;
    std::sprintf(buffer, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3], address[4],
                 address[5]);
}

// Writes 45 characters and a terminator without a size check, so buffer must hold at least 46
// bytes.
void get_key_as_string(const uint8_t *key, char *buffer) {
    if (!key || !buffer) return;
    std::sprintf(buffer, "%02X:%02X:%02X:%02X:%02X:%02X%02X:%02X:%02X:%02X:%02X:%02X%02X:%02X:%02X:%02X", key[0], key[1],
                 key[2], key[3], key[4], key[5], key[6], key[7], key[8], key[9], key[10], key[11], key[12], key[13],
                 key[14], key[15]);
}

uint8_t *get_random_number(uint8_t *buffer) {
    static const uint8_t kFixed[8] = {0x5a, 0x3c, 0x96, 0xe1, 0x0f, 0x87, 0x2d, 0x4b};
    if (buffer) std::memcpy(buffer, kFixed, sizeof kFixed);
    return buffer;
}

// Walks structures made of a length byte, a type byte and content, where the length counts the
// type but not itself. Unless a zero length ends the walk earlier, up to 32 bytes of adv_data are
// read. *out is written when a match is found.
int get_prov_uuid(const uint8_t *adv_data, mesh_mgr_prov_uuid *out) {
    if (!adv_data || !out) return 0;
    for (unsigned pos = 0; pos < kAdvScanSize;) {
        const unsigned length = adv_data[pos];
        if (length == 0) break;
        if (pos + 1 + length > kAdvScanSize) break;  // a structure running past the data
        const uint8_t *content = adv_data + pos + 2;
        // The service UUID is little-endian, 0x27 before 0x18. A length of at least 3 ensures that
        // both of its bytes belong to this structure.
        const bool isProv = adv_data[pos + 1] == kAdTypeServiceData && length >= 3 &&
                            (content[0] | (content[1] << 8)) == kMeshProvisioningService;
        // UUID and OOB information must lie inside this structure.
        if (isProv && length >= 1 + 2 + 16 + 2) {
            std::memcpy(out->uuid, content + 2, 16);
            out->uuid_len = 16;
            // The OOB information is read high byte first, unlike the service UUID.
            out->oob_info = uint16_t(content[18] << 8 | content[19]);
            return 1;
        }
        pos += 1 + length;
    }
    return 0;
}

uint32_t get_opcode_nodereset_cmd(void) { return 0x8049; }
uint32_t get_opcode_nodereset_status(void) { return 0x804A; }

// Returns 0 for a request that is not in the table, and for 0 itself.
uint32_t get_status_op_code(uint32_t request) {
    for (const OpcodeRow &row : kOpcodes)
        for (uint32_t r : row.requests)
            if (r && r == request) return row.status;
    return 0;
}

// 0x8204 gives 0x8201. A result of 0 means either an unknown status or one without a get message,
// such as 0x52.
uint32_t get_query_op_code(uint32_t status) {
    for (const OpcodeRow &row : kOpcodes)
        if (row.status == status) return row.has_query ? row.requests[0] : 0;
    return 0;
}

}  // extern "C"
