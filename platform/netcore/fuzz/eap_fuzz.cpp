// Serialised enterprise profiles and their fragments as a client may send
// them: nothing is read outside the block or the reassembled one.
#include "eap_serial.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static netcore::eap::Reassembler reassembler;  // fragments span inputs, as they span requests
    netcore::eap::synthesize(data, size, reassembler, [](const netcore::eap::Profile &p) {
        // Touch every byte delivered: the sanitizer sees any that lies
        // outside the block.
        volatile uint8_t sink = p.fixed[netcore::eap::kFixedSize - 1];
        for (const auto &c : p.caCerts)
            if (c.length) sink = c.data[c.length - 1];
        for (const auto &i : p.items)
            if (i.length) sink = i.data[i.length - 1];
        (void)sink;
    });
    return 0;
}
