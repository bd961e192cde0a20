// Frames a client sends the broker, and the frames the Bluetooth layer reads
// back: the stream splitter, every field reader, and the broker's commands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "air_protocol.h"
#include "broker.h"

using namespace blemesh::air;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FrameBuffer buffer;
    buffer.append(data, size);
    Bytes frame;
    while (buffer.next(frame) == 1) {
        Reader r(frame.data() + 1, frame.size() - 1);
        std::vector<Service> services;
        Address a{};
        uint8_t u8 = 0;
        uint16_t u16 = 0;
        switch (frame[0] % 4) {
        case 0: r.services(services); break;
        case 1: r.address(a) && r.u8(u8) && r.u16(u16); break;
        case 2: r.u16(u16) && r.u16(u16) && r.u16(u16); r.rest(); break;
        default: break;
        }
    }
    static Broker broker(BrokerOptions{});
    broker.handleCommand(std::string(reinterpret_cast<const char *>(data), size));
    return 0;
}
