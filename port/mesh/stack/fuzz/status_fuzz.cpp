// The stack's decoders of received status messages: the first two bytes
// pick the opcode, the rest are its parameters.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>

#include "blob_client.h"
#include "config_messages.h"
#include "firmware_client.h"

namespace {

using namespace blemesh;

const uint32_t kOpcodes[] = {0x02,   0x8003, 0x800c, 0x8014, 0x8019, 0x801f, 0x8025, 0x8028, 0x803e, 0x8048, 0x804a,
                             0xc2feff, 0xc4feff, 0xc9feff, 0xc1feff, 0xd1feff, 0xd3feff, 0xd5feff};

// Frees the model lists before the array that holds their pointers, and leaves the record itself
// to the stack.
void freeComposition(int, uint16_t, blemesh_comp_data_t *c) {
    for (uint16_t i = 0; i < c->elementCount; ++i) {
        free(c->elements[i].sigModels);
        free(c->elements[i].vendorModels);
    }
    free(c->elements);
}

gateway_cb callbacks() {
    gateway_cb cb{};
    cb.mesh_node_comp_data_cb = freeComposition;
    cb.mesh_blob_block_status_cb = [](uint16_t, uint8_t, uint8_t, uint16_t, uint16_t, const uint8_t *missing,
                                      uint16_t length) {
        // The volatile sink keeps the reads of the list from being optimised away, so a length
        // beyond the buffer can be caught.
        volatile uint8_t sink = 0;
        for (uint16_t i = 0; i < length; ++i) sink = sink ^ missing[i];
    };
    return cb;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const gateway_cb cb = callbacks();
    // Kept across inputs, so state left by one message can affect the next.
    static blob::Client client;
    // The first byte alone picks the opcode; with 18 entries, 18 wraps round to the first.
    const uint32_t opcode = kOpcodes[data[0] % (sizeof kOpcodes / sizeof kOpcodes[0])];
    const Bytes params(data + 1, data + size);
    cfg::report(0x0100, 0, opcode, params, cb);
    client.report(0x0100, opcode, params, cb);
    firmware::report(0, 0x0100, opcode, params, cb);
    // Parses the parameters as a composition whatever the opcode. No callback takes the lists
    // here, so the library's own function frees the result.
    cfg::freeComposition(cfg::parseComposition(params));
    return 0;
}
