/*
 * Carries the device table through storage and back, and feeds the decoder blobs built by hand.
 * device() makes the records, and deviceStorageSave and deviceStorageLoad take them into a new
 * DeviceTable, which plays the part of a restarted process. addBlock assembles blobs block by
 * block, so decodeDeviceTable also meets unknown, oversized and cut-off blocks. Log lines are
 * checked beside the device count, because different kinds of damage end in the same count.
 */
#include "device_table.h"

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "yqagw_os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace yqagw {
namespace {

using Bytes = std::vector<uint8_t>;

// Gives an address to the one slot named by transport, so a USB device made here has no other link
// to be kept for. The transport must be a valid index into slots. The last address byte comes from
// the caller, to tell devices apart.
DeviceRecord device(uint16_t handle, uint8_t transport, uint8_t addressByte) {
    DeviceRecord r;
    deviceStorageInit(r);
    r.handle = handle;
    r.productType = 2;
    std::strcpy(r.name, "Buds");
    std::strcpy(r.serial, "SN-0042");
    std::strcpy(r.deviceType, "A1B2C3");
    r.preferred = transport;
    r.supportedTransports = 0x3;
    r.slots[transport].address = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, addressByte};
    return r;
}

// Appends one block to a blob under construction and fixes its header.
void addBlock(Bytes &blob, uint8_t type, const Bytes &value) {
    // The blob must already hold its four header bytes, because the first two are overwritten with
    // the new total, low byte first. Starting from four zeros, type 0 with value {3, 0} adds 3 + 2
    // bytes, so blob[0] becomes 9.
    blob.push_back(type);
    blob.push_back(static_cast<uint8_t>(value.size() & 0xFF));
    blob.push_back(static_cast<uint8_t>(value.size() >> 8));
    blob.insert(blob.end(), value.begin(), value.end());
    blob[0] = static_cast<uint8_t>(blob.size() & 0xFF);
    blob[1] = static_cast<uint8_t>(blob.size() >> 8);
}

class DeviceStorageTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees a table stored by
    // another.
    port::testing::TempRoot root{"yqadev"};
};

TEST_F(DeviceStorageTest, HandlesThreeAndSevenSurviveARestart) {
    std::vector<DeviceRecord> table = {device(3, 0, 1), device(7, 1, 2)};
    deviceStorageSave(table.data(), table.size());
    // A four-byte header, then a fixed size per device, however short its strings are.
    EXPECT_EQ(osStorageGetSize(), 4 + 2 * kStoredDeviceSize);

    DeviceTable restarted;
    deviceStorageLoad(restarted);
    ASSERT_EQ(restarted.count(), 2u);
    const DeviceRecord *three = restarted.find(3);
    const DeviceRecord *seven = restarted.find(7);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(seven, nullptr);
    EXPECT_STREQ(seven->name, "Buds");
    EXPECT_STREQ(seven->serial, "SN-0042");
    EXPECT_STREQ(seven->deviceType, "A1B2C3");
    EXPECT_EQ(seven->productType, 2);
    EXPECT_EQ(seven->preferred, 1);
    EXPECT_EQ(seven->supportedTransports, 3);
    // device() sets the slot address but not currentAddress, so this value has to come out of the
    // save and load.
    EXPECT_EQ(seven->currentAddress, table[1].slots[1].address);
    EXPECT_EQ(seven->slots[1].packetSize, kDefaultPacketSize);
    // New devices get other handles.
    std::vector<uint16_t> fresh;
    // Nothing is added to the table between the calls, so the allocator itself must move on each
    // time as well as step over the loaded 3 and 7.
    for (int i = 0; i < 7; ++i) fresh.push_back(restarted.allocateHandle());
    EXPECT_EQ(fresh, (std::vector<uint16_t>{1, 2, 4, 5, 6, 8, 9}));
}

TEST_F(DeviceStorageTest, OnlySecuredDevicesAreKept) {
    DeviceRecord unsecured = device(4, 0, 9);
    unsecured.slots[0].unsecured = true;
    std::vector<DeviceRecord> table = {device(3, 0, 1)};
    // A secured device is stored first, so that the next save has a value to remove; an empty
    // store would pass the check without proving that.
    deviceStorageSave(table.data(), table.size());
    ASSERT_GT(osStorageGetSize(), 0u);
    deviceStorageSave(&unsecured, 1);
    EXPECT_EQ(osStorageGetSize(), 0u);  // the stored value is removed
    deviceStorageSave(table.data(), table.size());
    deviceStorageSave(table.data(), 0);
    EXPECT_EQ(osStorageGetSize(), 0u);
}

TEST_F(DeviceStorageTest, UsbOnlyDeviceDisappears) {
    std::vector<DeviceRecord> table = {device(5, kTransportUsb, 1), device(6, 0, 2)};
    deviceStorageSave(table.data(), table.size());
    // Capturing starts after the save, so the line checked below must come from the load.
    port::testing::LogCapture log(0);
    DeviceTable restarted;
    deviceStorageLoad(restarted);
    EXPECT_EQ(restarted.count(), 1u);
    EXPECT_EQ(restarted.find(5), nullptr);
    EXPECT_NE(restarted.find(6), nullptr);
    EXPECT_TRUE(log.contains("Device Is No Longer Valid"));
}

TEST_F(DeviceStorageTest, BlocksDecodeByTheirRules) {
    const Bytes address = {1, 2, 3, 4, 5, 6};
    Bytes blob = {0, 0, 0, 0};
    addBlock(blob, 0, {3, 0});
    addBlock(blob, 1, {0, 0});                      // product 0 reads as generic
    addBlock(blob, 9, {1, 2, 3});                   // unknown: skipped
    addBlock(blob, 3, Bytes(40, 'n'));              // longer than the name: cut
    // The first four addresses fill slots 0 to 3, in the order of the blocks.
    for (int i = 0; i < 5; ++i) addBlock(blob, 5, address);  // the fifth is ignored
    // A second handle block ends device 3 and opens device 7; the last device is ended by the end
    // of the blob.
    addBlock(blob, 0, {7, 0});
    addBlock(blob, 5, address);
    port::testing::LogCapture log(0);
    DeviceTable table;
    EXPECT_TRUE(decodeDeviceTable(blob.data(), blob.size(), table));
    ASSERT_EQ(table.count(), 2u);
    const DeviceRecord *three = table.find(3);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->productType, kProductGeneric);
    // Of the 40 bytes, 15 are kept.
    EXPECT_EQ(std::string(three->name), std::string(15, 'n'));
    EXPECT_EQ(three->slots[2].address[5], 6);
    EXPECT_TRUE(log.contains("Unsupported Block :: Type [9] :: Length [3]"));
    EXPECT_TRUE(log.contains("Decode Complete"));
}

TEST_F(DeviceStorageTest, DamagedBlobsKeepWhatWasFinished) {
    const Bytes address = {1, 2, 3, 4, 5, 6};
    Bytes good = {0, 0, 0, 0};
    addBlock(good, 0, {3, 0});
    addBlock(good, 5, address);
    // Handle 7 follows device 3 here, which finishes 3 before the bad block is reached. So 3 is
    // kept and 7 is lost.
    Bytes badLength = good;
    addBlock(badLength, 0, {7, 0});
    addBlock(badLength, 5, address);
    addBlock(badLength, 4, {1, 0});  // transport must be one byte
    Bytes truncatedValue = good;
    addBlock(truncatedValue, 0, {7, 0});
    // An address block that announces six bytes and carries one. It is pushed by hand because
    // addBlock writes a length that matches the value.
    truncatedValue.push_back(5);
    truncatedValue.push_back(6);
    truncatedValue.push_back(0);
    truncatedValue.push_back(1);
    // The total is corrected so that the header passes and decoding gets as far as the damaged
    // block. The low byte is enough, as the blob has 18 + 5 + 4 = 27 bytes.
    truncatedValue[0] = static_cast<uint8_t>(truncatedValue.size());
    Bytes shortHeader = good;
    // No further handle block has ended device 3 when the stray byte is met, so even this
    // complete-looking device is dropped.
    shortHeader.push_back(0);
    shortHeader[0] = static_cast<uint8_t>(shortHeader.size());
    Bytes wrongTotal = good;
    // Claims 19 bytes where there are 18, so the header is refused before a block is read.
    wrongTotal[0] = static_cast<uint8_t>(wrongTotal[0] + 1);

    struct Case {
        const char *name;
        Bytes blob;
        size_t devices;
        const char *line;
    } cases[] = {
        {"bad length", badLength, 1, "Actual [2] :: Expected [1] :: [BLOCK_TYPE_TRANSPORT]"},
        {"value past the end", truncatedValue, 1, "Failed :: Value Too Small"},
        {"short block header", shortHeader, 0, "Failed :: Header Too Small"},
        {"header length", wrongTotal, 0, "Header Failed"},
        {"three bytes", {7, 0, 0}, 0, "Corrupted Header [3]"},
        {"duplicate handle", [&] {
             Bytes b = good;
             addBlock(b, 0, {3, 0});
             addBlock(b, 5, address);
             return b;
         }(), 1, "Device Is No Longer Valid"},
    };
    // A new log and table per case, so that a line or device from one case cannot satisfy the
    // next.
    for (const Case &c : cases) {
        port::testing::LogCapture log(0);
        DeviceTable table;
        decodeDeviceTable(c.blob.data(), c.blob.size(), table);
        EXPECT_EQ(table.count(), c.devices) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name << "\n" << log.dump();
    }
}

TEST_F(DeviceStorageTest, FullTableRefusesMore) {
    std::vector<DeviceRecord> many;
    // Handles and addresses all differ, so lack of room is what turns a device away. kMaxDevices
    // must stay below 65 for this test to reach the limit.
    for (uint16_t h = 1; h <= 65; ++h) many.push_back(device(h, 0, static_cast<uint8_t>(h)));
    const Bytes blob = encodeDeviceTable(many.data(), many.size());
    port::testing::LogCapture log(0);
    DeviceTable table;
    decodeDeviceTable(blob.data(), blob.size(), table);
    EXPECT_EQ(table.count(), kMaxDevices);
    EXPECT_TRUE(log.contains("Out Of Room"));
}

TEST_F(DeviceStorageTest, EmptyStoreLoadsNothing) {
    port::testing::LogCapture log(0);
    DeviceTable table;
    deviceStorageLoad(table);
    EXPECT_EQ(table.count(), 0u);
    EXPECT_TRUE(log.contains("Storage Empty"));
}

}  // namespace
}  // namespace yqagw
