// The frames between the radio broker (meshair) and each Bluetooth layer
// client over its Unix socket: a 16-bit little-endian length, a type byte
// and the fields of that type, integers little-endian.
#ifndef BLEMESH_AIR_PROTOCOL_H
#define BLEMESH_AIR_PROTOCOL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace blemesh {
namespace air {

using Bytes = std::vector<uint8_t>;
using Address = std::array<uint8_t, 6>;

constexpr size_t kMaxFrame = 1024;   // type and fields
constexpr size_t kMaxAdvData = 31;
constexpr size_t kScanDataSize = 32;  // advertising data as scan reports carry it
constexpr uint16_t kMaxMtu = 517;
constexpr size_t kMaxAttValue = 512;

enum class Type : uint8_t {
    // client to broker
    Hello = 0x01,        // address, connectable flag
    Scan = 0x02,         // enable
    Adv = 0x03,          // instance, interval, duration, connectable, data
    Connect = 0x04,      // peer address
    Cancel = 0x05,       // peer address
    Disconnect = 0x06,   // handle
    Mtu = 0x07,          // handle, MTU
    Discover = 0x08,     // handle
    GetServices = 0x09,  // handle
    SetNotify = 0x0a,    // handle, enable, service, characteristic
    Write = 0x0b,        // handle, service, characteristic, data
    Notify = 0x0c,       // handle, service, characteristic, data (server side)
    Services = 0x0d,     // the server's GATT database
    ConnParam = 0x0e,    // handle, interval, supervision time-out
    // broker to client
    AdapterState = 0x81,  // status, state
    ConnState = 0x82,     // status, state, handle, peer address
    MtuDone = 0x83,       // status, handle, MTU
    Discovered = 0x84,    // status, handle
    GattDb = 0x85,        // handle, services
    NotifySet = 0x86,     // status, handle, enable, service, characteristic
    Notification = 0x87,  // handle, service, characteristic, data
    Written = 0x88,       // status, handle, service, characteristic
    ScanResult = 0x89,    // address, RSSI, data
    AdvState = 0x8a,      // status, instance, state
    WriteReceived = 0x8b, // handle, service, characteristic, data (server side)
    NotifyEnabled = 0x8c, // handle, enable, service, characteristic (server side)
};

struct Characteristic {
    uint16_t uuid = 0;
    bool notify = false;
};
struct Service {
    uint16_t uuid = 0;
    std::vector<Characteristic> characteristics;
};

// Builds one frame's fields.
class Writer {
public:
    explicit Writer(Type type) { bytes_.push_back(uint8_t(type)); }
    Writer &u8(uint8_t v);
    Writer &u16(uint16_t v);
    Writer &i8(int8_t v) { return u8(uint8_t(v)); }
    Writer &address(const Address &a);
    Writer &data(const uint8_t *p, size_t n);
    Writer &data(const Bytes &b) { return data(b.data(), b.size()); }
    Writer &services(const std::vector<Service> &services);
    // The length-prefixed frame; empty when it would exceed kMaxFrame.
    Bytes frame() const;

private:
    Bytes bytes_;
};

// Reads one frame's fields; every read fails once the fields run out.
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    bool u8(uint8_t &v);
    bool u16(uint16_t &v);
    bool i8(int8_t &v);
    bool address(Address &a);
    // The rest of the frame.
    Bytes rest();
    bool services(std::vector<Service> &out);
    bool atEnd() const { return pos_ == n_; }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

// Collects bytes from a stream and yields whole frames (type and fields).
class FrameBuffer {
public:
    void append(const uint8_t *p, size_t n) { buffer_.insert(buffer_.end(), p, p + n); }
    // 1 with a frame in `out`, 0 when more bytes are needed, -1 for a
    // length of 0 or above kMaxFrame (the stream is broken).
    int next(Bytes &out);

private:
    Bytes buffer_;
};

std::string formatAddress(const Address &a);
bool parseAddress(const std::string &text, Address &out);

}  // namespace air
}  // namespace blemesh

#endif
