// Air traffic as a pcap file of Bluetooth LE link-layer packets
// (LINKTYPE_BLUETOOTH_LE_LL): advertising on the advertising access address,
// GATT writes and notifications as ATT PDUs in data channel packets.
#ifndef BLEMESH_PCAP_WRITER_H
#define BLEMESH_PCAP_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "air_protocol.h"

namespace blemesh {
namespace air {

constexpr uint32_t kAdvertisingAccessAddress = 0x8e89bed6;

// The link-layer CRC of `pdu` (header and payload) as its three bytes on air.
std::array<uint8_t, 3> bleCrc(const uint8_t *pdu, size_t length, uint32_t init = 0x555555);

class PcapWriter {
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // Creates (truncates) the file and writes its header.
    bool open(const std::string &path);
    bool isOpen() const { return file_ != nullptr; }

    // One advertising packet: connectable (ADV_IND) or not (ADV_NONCONN_IND).
    void advertising(const Address &advertiser, bool connectable, const Bytes &advData);
    // An ATT write command (central to peripheral) or notification on the
    // link's access address; `attHandle` is the characteristic's value handle.
    void attWrite(uint32_t accessAddress, uint16_t attHandle, const Bytes &value);
    void attNotify(uint32_t accessAddress, uint16_t attHandle, const Bytes &value);

private:
    void attPdu(uint32_t accessAddress, uint8_t opcode, uint16_t attHandle, const Bytes &value);
    void record(uint32_t accessAddress, const Bytes &pdu);
    FILE *file_ = nullptr;
};

}  // namespace air
}  // namespace blemesh

#endif
