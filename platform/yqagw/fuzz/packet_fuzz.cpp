// Feeds arbitrary transport deliveries to the packet builder: the first byte
// picks how many deliveries the rest is cut into.
#include "packet_builder.h"

#include <cstddef>
#include <cstdint>

namespace {

class QuietEnvironment : public yqagw::PacketEnvironment {
public:
    uint16_t packetSize(uint16_t) override { return 23; }
    bool transportSend(uint16_t, const uint8_t *, size_t) override { return true; }
    void postEvaluate() override {}
    // Reads each delivered byte through a volatile, so the loop is not optimised away and a wrong
    // length shows as a bad read. The low bit of the XOR is returned, which lets the input choose
    // the result.
    int messageReceived(uint16_t, uint8_t, const uint8_t *data, size_t length) override {
        volatile uint8_t sink = 0;
        for (size_t i = 0; i < length; ++i) sink ^= data[i];
        return sink & 1;
    }
    void messageSent(uint16_t, uint8_t, uint32_t, const yqagw::Completion &) override {}
    void streamFailure(uint8_t, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    QuietEnvironment env;
    yqagw::PacketBuilder builder(env);
    if (!builder.init()) return 0;
    const size_t pieces = (data[0] & 0x07) + 1;
    ++data;
    --size;
    // Rounded up so that at most `pieces` deliveries result: 10 bytes in 3 pieces give a step of 4
    // and lengths 4, 4 and 2.
    const size_t step = size / pieces + 1;
    for (size_t at = 0; at < size; at += step) {
        const size_t length = size - at < step ? size - at : step;
        builder.decode(1, data + at, length);
        // postEvaluate does nothing here, so evaluation and the sent report are driven by hand
        // after each delivery.
        builder.evaluate();
        builder.packetSent();
    }
    builder.deviceDisconnected(1);
    return 0;
}
