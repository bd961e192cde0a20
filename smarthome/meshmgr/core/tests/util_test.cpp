// Hex text, printable forms, opcode pairs and provisioning service data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mesh_mgr_util.h"

namespace {

const uint8_t kUuid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// Sixteen bytes take 32 digits plus a terminator, so 33 is the smallest size that works. Success
// returns the caller's own buffer and failure returns null.
TEST(MeshUtil, BytesToHexNeedsRoomForTheTerminator) {
    char small[32], fits[33];
    EXPECT_EQ(bytes_to_hex(kUuid, 16, small, sizeof small), nullptr);
    ASSERT_EQ(bytes_to_hex(kUuid, 16, fits, sizeof fits), fits);
    EXPECT_STREQ(fits, "00112233445566778899aabbccddeeff");
    EXPECT_EQ(bytes_to_hex(nullptr, 1, fits, sizeof fits), nullptr);
}

TEST(MeshUtil, HexTextToBytes) {
    uint8_t out[4] = {};
    // An odd digit count is filled up from the left: "abc" becomes 0a bc. hex_to_bytes below pairs
    // digits from the left instead and ignores the last one.
    EXPECT_EQ(hexstr_to_bytearr("abc", 3, out, 2), 2);
    EXPECT_EQ(out[0], 0x0a);
    EXPECT_EQ(out[1], 0xbc);
    // Six digits need three bytes, and the call fails outright. hex_to_bytes reports success in
    // the same situation and stores what fits.
    EXPECT_EQ(hexstr_to_bytearr("abcdef", 6, out, 2), -1);
    EXPECT_EQ(hexstr_to_bytearr(nullptr, 2, out, 2), -1);
    uint8_t byte = 0;
    EXPECT_EQ(hexstr_to_byte("F", 1, &byte), 1);
    EXPECT_EQ(byte, 0x0f);
    EXPECT_EQ(hexstr_to_byte("abc", 3, &byte), -1);
    uint8_t pairs[3] = {};
    EXPECT_EQ(hex_to_bytes("A1b2C", 5, pairs, sizeof pairs), 0);  // the odd digit is left
    EXPECT_EQ(pairs[0], 0xa1);
    EXPECT_EQ(pairs[1], 0xb2);
    EXPECT_EQ(pairs[2], 0x00);
    EXPECT_EQ(hex_to_bytes("a1b2c3d4", 8, pairs, 2), 0);  // stops at the buffer's end
    EXPECT_EQ(pairs[2], 0x00);
}

TEST(MeshUtil, PrintableForms) {
    char text[64];
    print_uuid(text, kUuid, sizeof text);
    // Each byte takes three characters, the space after the last one included, so the full text is
    // 48 characters long.
    EXPECT_STREQ(text, "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff ");
    // Seven characters hold two whole groups of three and the terminator.
    char truncated[7];
    print_uuid(truncated, kUuid, sizeof truncated);
    EXPECT_STREQ(truncated, "00 11 ");
    const uint8_t address[6] = {0xc0, 0x01, 0x02, 0x03, 0x04, 0xab};
    get_bd_addr_as_string(address, text);
    EXPECT_STREQ(text, "C0:01:02:03:04:AB");
    get_key_as_string(kUuid, text);
    EXPECT_STREQ(text, "00:11:22:33:44:5566:77:88:99:AA:BBCC:DD:EE:FF");
    uint8_t a[8], b[8];
    get_random_number(a);
    get_random_number(b);
    EXPECT_EQ(std::memcmp(a, b, 8), 0);
}

TEST(MeshUtil, OpcodePairs) {
    struct Case {
        uint32_t request, status;
    };
    // A status of 0 means that the request has no paired status opcode.
    const Case requests[] = {{0x8209, 0x8208}, {0x820B, 0},      {0x8203, 0x8204}, {0x4F, 0x50},
                             {0x8049, 0x804A}, {0x8264, 0x8266}, {0x825F, 0},      {0x827D, 0x827E}};
    for (const Case &c : requests) EXPECT_EQ(get_status_op_code(c.request), c.status) << std::hex << c.request;
    // This lookup goes from status to request, and 0 means none. It is not the inverse of the one
    // above: 0x8209 leads to status 0x8208, but 0x8208 leads back to 0x8205.
    const Case queries[] = {{0x8205, 0x8208}, {0, 0x804A}, {0, 0x52}, {0x8261, 0x8266}, {0x4F, 0x50}, {0, 0x1234}};
    for (const Case &c : queries) EXPECT_EQ(get_query_op_code(c.status), c.request) << std::hex << c.status;
    EXPECT_EQ(get_opcode_nodereset_cmd(), 0x8049u);
    EXPECT_EQ(get_opcode_nodereset_status(), 0x804Au);
}

TEST(MeshUtil, ProvisioningServiceData) {
    // The second structure's length 0x15 is 21: one type byte, two for the service, 16 for the
    // UUID and two for the OOB information. Type 0x16 is service data, and 27 18 is the service
    // 0x1827 in little-endian order.
    uint8_t adv[32] = {0x02, 0x01, 0x06,  // flags first
                       0x15, 0x16, 0x27, 0x18};
    std::memcpy(adv + 7, kUuid, 16);
    // The OOB information follows the UUID with its high byte first, so 12 34 reads as 0x1234.
    adv[23] = 0x12;
    adv[24] = 0x34;
    mesh_mgr_prov_uuid out{};
    ASSERT_EQ(get_prov_uuid(adv, &out), 1);
    EXPECT_EQ(std::memcmp(out.uuid, kUuid, 16), 0);
    EXPECT_EQ(out.uuid_len, 16);
    EXPECT_EQ(out.oob_info, 0x1234);
    // Other services, structures too short for a UUID, and lengths running
    // past the data are not taken.
    uint8_t other[32] = {0x15, 0x16, 0x28, 0x18};
    EXPECT_EQ(get_prov_uuid(other, &out), 0);
    // A length of 3 covers the type and the service alone and leaves nothing for a UUID.
    uint8_t shortOne[32] = {0x03, 0x16, 0x27, 0x18};
    EXPECT_EQ(get_prov_uuid(shortOne, &out), 0);
    // The valid flags structure comes first, so the parser must reach the second one before its
    // length of 48 exceeds the data.
    uint8_t overrun[32] = {0x02, 0x01, 0x06, 0x30, 0x16, 0x27, 0x18};
    EXPECT_EQ(get_prov_uuid(overrun, &out), 0);
    EXPECT_EQ(get_prov_uuid(nullptr, &out), 0);
}

}  // namespace
