// Text encodings of UUIDs, keys, 16-bit values and addresses.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mesh_cdb_internal.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_util.h"

namespace {

// Converts between raw bytes or 16-bit values and the hex text that stands for them, and reads
// single cJSON items into plain fields. Text is checked with hexDigits before hexstr_to_bytearr or
// the digit loop sees it, so decoding works on hex digits only. The cJSON readers return false on
// a bad item and leave the output as it was. Functions that return a pointer hand out a new heap
// buffer that the caller owns, or null on failure.
constexpr size_t kUuidDigits = 32;
constexpr uint16_t kGroupFirst = 0xc000;
constexpr uint16_t kGroupLast = 0xfeff;

// Two digits per byte plus the terminator, which writeHex does not add: 16 bytes take 33. A length
// of 0 gives an empty string, so null means only that the allocation failed.
char *bytesToText(const uint8_t *bytes, size_t length) {
    auto *text = static_cast<char *>(blemeshOsal_heapMalloc(2 * length + 1));
    if (!text) return nullptr;
    meshcdb::writeHex(bytes, length, text);
    text[2 * length] = '\0';
    return text;
}

// Exactly 32 hex digits into 16 bytes.
uint8_t *textTo16(const char *text, const char *message) {
    // The length is compared first, so hexDigits scans exactly the 32 characters present. The
    // message is logged for bad text only; a failed allocation returns null without it.
    if (!text || std::strlen(text) != kUuidDigits || !meshcdb::hexDigits(text, kUuidDigits)) {
        MESH_LOGE("%s", message);
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(blemeshOsal_heapMalloc(16));
    if (!bytes) return nullptr;
    hexstr_to_bytearr(text, kUuidDigits, bytes, 16);
    return bytes;
}

// Base 16 with an optional "0x"; false when no digit is there or text
// other than digits follows.
bool parseHex16(const char *text, uint16_t *out) {
    const char *p = text;
    // A bare "0x" leaves no digits behind the prefix and is refused by the next test.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    if (!*p || !meshcdb::hexDigits(p, std::strlen(p))) return false;
    unsigned value = 0;
    for (; *p; ++p) {
        const char c = *p;
        // Relies on the hexDigits check above: in ASCII the digits sort below the letters, and |
        // 0x20 folds upper case to lower, so 'B' becomes 'b' and gives 11.
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        // Longer text keeps its last four digits: "12345" ends as 0x2345 and still counts as
        // parsed.
        value = ((value << 4) | digit) & 0xffffu;  // truncated to 16 bits
    }
    *out = uint16_t(value);
    return true;
}

}  // namespace

namespace meshcdb {

// Null comes back both for null text and for a failed allocation; a caller that must tell them
// apart has to test its input.
char *copyText(const char *text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(blemeshOsal_heapMalloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Lower case, high nibble first, so 0xaf becomes "af". Fills exactly 2 * length characters and
// adds no terminator; JsonText::hex puts its closing quote right behind them.
void writeHex(const uint8_t *bytes, size_t length, char *out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
}

// True for a length of 0, so callers rule out empty text themselves. A terminator inside the
// length is not a digit and ends the scan with false.
bool hexDigits(const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

bool readHex16(const cJSON *item, uint16_t *out) {
    return cJSON_IsString(item) && item->valuestring && parseHex16(item->valuestring, out);
}

bool readBytes16(const cJSON *item, uint8_t out[16]) {
    if (!cJSON_IsString(item) || !item->valuestring) return false;
    const char *text = item->valuestring;
    if (std::strlen(text) != kUuidDigits || !hexDigits(text, kUuidDigits)) return false;
    hexstr_to_bytearr(text, kUuidDigits, out, 16);
    return true;
}

bool readInt(const cJSON *item, int64_t *out) {
    if (!cJSON_IsNumber(item)) return false;
    const double v = item->valuedouble;
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // range covers signed and unsigned 32-bit values, and the cast then drops a fraction: 2.7
    // becomes 2.
    if (!(v >= -2147483648.0 && v <= 4294967295.0)) return false;
    *out = int64_t(v);
    return true;
}

// Takes true/false as well as numbers, and any number other than 0 counts as set; the stored flag
// is 0 or 1.
bool readFlag(const cJSON *item, uint8_t *out) {
    if (cJSON_IsBool(item)) {
        *out = cJSON_IsTrue(item) ? 1 : 0;
        return true;
    }
    if (cJSON_IsNumber(item)) {
        *out = item->valuedouble != 0 ? 1 : 0;
        return true;
    }
    return false;
}

// The new buffer passes to the record, which freeAddrUuid later releases. The old pointer is
// overwritten, not freed, so the record must not still own one.
bool readAddrUuid(const cJSON *item, mesh_cdb_addr_uuid *out) {
    if (!cJSON_IsString(item) || !item->valuestring) return false;
    uint16_t length = 0;
    uint8_t *bytes = mesh_cdb_get_addr_or_uuid_as_hex_buffer(item->valuestring, &length);
    if (!bytes) return false;
    out->bytes = bytes;
    out->length = length;
    return true;
}

void freeAddrUuid(mesh_cdb_addr_uuid &a) {
    blemeshOsal_heapFree(a.bytes);
    // Null with length 0 is the pair the writers take as an empty address; a length left behind
    // would make them refuse the record.
    a.bytes = nullptr;
    a.length = 0;
}

}  // namespace meshcdb

extern "C" {

char *mesh_cdb_convert_uuid_to_string(const uint8_t *uuid) {
    if (!uuid) {
        MESH_LOGE("Invalid UUID reference given");
        return nullptr;
    }
    char *text = bytesToText(uuid, 16);
    if (!text) MESH_LOGE("Failed to create UUID string");
    return text;
}

char *mesh_cdb_convert_key_to_string(const uint8_t *key) {
    if (!key) {
        MESH_LOGE("Invalid key reference given");
        return nullptr;
    }
    char *text = bytesToText(key, 16);
    if (!text) MESH_LOGE("Failed to create key string");
    return text;
}

uint8_t *mesh_cdb_convert_string_to_uuid(const char *text) { return textTo16(text, "Invalid UUID data"); }

uint8_t *mesh_cdb_convert_string_to_netkey(const char *text) { return textTo16(text, "Invalid key data string"); }

char *mesh_cdb_get_uint16_hex_string(uint16_t value) {
    auto *text = static_cast<char *>(blemeshOsal_heapMalloc(5));
    if (text) std::snprintf(text, 5, "%04x", value);
    return text;
}

char *mesh_cdb_get_string_from_uint16(uint16_t value) {
    auto *text = static_cast<char *>(blemeshOsal_heapMalloc(5));
    if (text) std::snprintf(text, 5, "%02x%02x", value >> 8, value & 0xff);
    return text;
}

// Null or unreadable text gives 0, the same result as "0000".
uint16_t mesh_cdb_get_uint16_from_string(const char *text) {
    uint16_t value = 0;
    if (text) parseHex16(text, &value);
    return value;
}

uint8_t *mesh_cdb_get_addr_or_uuid_as_hex_buffer(const char *text, uint16_t *length) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n == 0) {
        MESH_LOGE("Invalid address string, len is 0");
        return nullptr;
    }
    // Whole bytes of hex digits only, at most a label UUID's worth.
    if (n % 2 || n > 2 * 16 || !meshcdb::hexDigits(text, n) || !length) {
        MESH_LOGE("Invalid address string");
        return nullptr;
    }
    auto *bytes = static_cast<uint8_t *>(blemeshOsal_heapMalloc(n / 2));
    if (!bytes) return nullptr;
    // Bytes keep the order of the text: "c000" gives 0xc0, 0x00 and a length of 2, a label UUID
    // gives 16.
    hexstr_to_bytearr(text, uint32_t(n), bytes, uint32_t(n / 2));
    *length = uint16_t(n / 2);
    return bytes;
}

char *mesh_cdb_convert_addr_or_uuid_to_string(const uint8_t *bytes, uint16_t length) {
    if (!bytes && length) return nullptr;
    return bytesToText(bytes, length);
}

uint8_t *mesh_cdb_convert_string_to_group_uuid_or_address(const char *text, int parent, uint16_t *length) {
    const size_t n = text ? std::strlen(text) : 0;
    if (n != 4 && n != kUuidDigits) {
        MESH_LOGE("Invalid group UUID/address data len");
        return nullptr;
    }
    if (n == 4) {
        uint16_t value = 0;
        // parseHex16 alone would take "0x1f", which is also four characters long; hexDigits
        // refuses the 'x'.
        if (!meshcdb::hexDigits(text, 4) || !parseHex16(text, &value)) {
            MESH_LOGE("Invalid group UUID/address data len");
            return nullptr;
        }
        const bool group = value >= kGroupFirst && value <= kGroupLast;
        // Zero passes only for a parent, where "0000" is accepted. A 32-digit label UUID never
        // reaches this range test.
        if (!group && !(parent && value == 0)) {
            if (parent) MESH_LOGE("Invalid parent address value: %d", value);
            else MESH_LOGE("Invalid address value: %d", value);
            return nullptr;
        }
    }
    return mesh_cdb_get_addr_or_uuid_as_hex_buffer(text, length);
}

int mesh_cdb_fopen_errno_to_cdb_result(int error) {
    if (error == ENOENT) return MESH_CDB_NOT_FOUND;
    if (error == EACCES) return MESH_CDB_ACCESS_DENIED;
    return MESH_CDB_FAILURE;
}

}  // extern "C"
