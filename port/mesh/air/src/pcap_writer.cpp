/*
 * Turns advertising and ATT traffic into link-layer packets and appends them to a pcap file. Both
 * kinds are built as a PDU and end in record(), which adds access address, CRC and timestamp.
 * Without a successful open(), record() drops the packet, so callers need not check whether a
 * capture is wanted.
 */
#include "pcap_writer.h"

#include <sys/time.h>

#include <algorithm>

namespace blemesh {
namespace air {
namespace {

constexpr uint32_t kPcapMagic = 0xa1b2c3d4;
constexpr uint32_t kLinkTypeBleLl = 251;
constexpr uint8_t kAdvInd = 0x0;
constexpr uint8_t kAdvNonconnInd = 0x2;
constexpr uint8_t kTxAddRandom = 0x40;
constexpr uint8_t kLlidStart = 0x2;
constexpr uint8_t kLlidContinuation = 0x1;
constexpr size_t kMaxDataPayload = 251;
constexpr uint16_t kAttCid = 0x0004;
constexpr uint8_t kAttWriteCommand = 0x52;
constexpr uint8_t kAttNotification = 0x1b;

// Writes the low bytes of value, lowest first, whatever the host's byte order: 0x1234 in 2 bytes
// becomes 34 12.
void putLe(Bytes &out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Mirrors the bit order within a byte: 0x06 becomes 0x60.
uint8_t reverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    return r;
}

}  // namespace

// For an empty PDU the register keeps its initial 0x555555, and mirroring each byte gives aa aa
// aa.
std::array<uint8_t, 3> bleCrc(const uint8_t *pdu, size_t length, uint32_t init) {
    // The 24-bit LFSR of the link layer, fed least significant bit first.
    uint32_t crc = init & 0xffffff;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = ((crc >> 23) ^ (pdu[i] >> bit)) & 1;
            crc = (crc << 1) & 0xffffff;
            if (in) crc ^= 0x00065b;
        }
    }
    // Sent from the register's top bit down; bytes as received, LSB first.
    return {reverseBits(uint8_t(crc >> 16)), reverseBits(uint8_t(crc >> 8)), reverseBits(uint8_t(crc))};
}

PcapWriter::~PcapWriter() {
    if (file_) std::fclose(file_);
}

bool PcapWriter::open(const std::string &path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return false;
    Bytes header;
    // Global pcap header of 24 bytes: magic, version 2.4, two zero fields, the largest packet
    // length and the link type. Readers learn the byte order from the magic, so all later fields
    // must be little-endian too.
    putLe(header, kPcapMagic, 4);
    putLe(header, 2, 2);
    putLe(header, 4, 2);
    putLe(header, 0, 4);
    putLe(header, 0, 4);
    putLe(header, 65535, 4);
    putLe(header, kLinkTypeBleLl, 4);
    std::fwrite(header.data(), 1, header.size(), file_);
    // Makes the file a valid, empty capture even before the first packet.
    std::fflush(file_);
    return true;
}

void PcapWriter::advertising(const Address &advertiser, bool connectable, const Bytes &advData) {
    const size_t dataLength = std::min(advData.size(), kMaxAdvData);
    // The length byte counts the 6 address bytes plus the data, so 10 data bytes give 16.
    Bytes pdu{uint8_t((connectable ? kAdvInd : kAdvNonconnInd) | kTxAddRandom), uint8_t(6 + dataLength)};
    // AdvA goes little-endian: the last byte of the printed address first.
    pdu.insert(pdu.end(), advertiser.rbegin(), advertiser.rend());
    pdu.insert(pdu.end(), advData.begin(), advData.begin() + long(dataLength));
    record(kAdvertisingAccessAddress, pdu);
}

void PcapWriter::attWrite(uint32_t accessAddress, uint16_t attHandle, const Bytes &value) {
    attPdu(accessAddress, kAttWriteCommand, attHandle, value);
}

void PcapWriter::attNotify(uint32_t accessAddress, uint16_t attHandle, const Bytes &value) {
    attPdu(accessAddress, kAttNotification, attHandle, value);
}

void PcapWriter::attPdu(uint32_t accessAddress, uint8_t opcode, uint16_t attHandle, const Bytes &value) {
    Bytes l2cap;
    // The L2CAP length covers opcode, handle and value but not its own 4-byte header: a 20-byte
    // value gives 23.
    putLe(l2cap, uint32_t(3 + value.size()), 2);
    putLe(l2cap, kAttCid, 2);
    l2cap.push_back(opcode);
    putLe(l2cap, attHandle, 2);
    l2cap.insert(l2cap.end(), value.begin(), value.end());
    // Splits what one packet cannot hold. A 500-byte value makes 507 bytes with headers, sent as
    // 251, 251 and 5; only the first piece is marked as a start.
    for (size_t at = 0; at < l2cap.size(); at += kMaxDataPayload) {
        const size_t n = std::min(kMaxDataPayload, l2cap.size() - at);
        Bytes pdu{at == 0 ? kLlidStart : kLlidContinuation, uint8_t(n)};
        pdu.insert(pdu.end(), l2cap.begin() + long(at), l2cap.begin() + long(at + n));
        record(accessAddress, pdu);
    }
}

void PcapWriter::record(uint32_t accessAddress, const Bytes &pdu) {
    if (!file_) return;
    Bytes packet;
    putLe(packet, accessAddress, 4);
    packet.insert(packet.end(), pdu.begin(), pdu.end());
    const auto crc = bleCrc(pdu.data(), pdu.size());
    packet.insert(packet.end(), crc.begin(), crc.end());
    timeval now{};
    gettimeofday(&now, nullptr);
    Bytes header;
    putLe(header, uint32_t(now.tv_sec), 4);
    putLe(header, uint32_t(now.tv_usec), 4);
    // Captured and original length are equal because packets are stored whole.
    putLe(header, uint32_t(packet.size()), 4);
    putLe(header, uint32_t(packet.size()), 4);
    std::fwrite(header.data(), 1, header.size(), file_);
    std::fwrite(packet.data(), 1, packet.size(), file_);
    // Flushed per packet so the capture can be read while the broker is running.
    std::fflush(file_);
}

}  // namespace air
}  // namespace blemesh
