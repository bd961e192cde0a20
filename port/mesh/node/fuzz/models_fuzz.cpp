// Access messages a simulated node's models parse: opcode and parameters
// from the input, with either key kind.
#include <cstddef>
#include <cstdint>

#include "node_models.h"

using namespace blemesh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static EngineConfig config = [] {
        EngineConfig c;
        c.address = 0x0200;
        return c;
    }();
    static MeshEngine engine(config, [](const Bytes &) {}, [](const AccessMessage &) {});
    static node::Composition composition = [] {
        node::Composition c;
        node::profileComposition("switch", c);
        return c;
    }();
    node::NodeModels models(engine, composition);
    std::vector<std::string> events;
    AccessMessage m;
    m.src = 0x0001;
    m.dst = 0x0200;
    m.deviceKey = (data[0] & 1) != 0;
    size_t opSize = 0;
    const Bytes access(data + 1, data + size);
    if (!parseOpcode(access, m.opcode, opSize)) return 0;
    m.params.assign(access.begin() + long(opSize), access.end());
    models.handle(m, events);
    // Once more with a key added and the OnOff server bound.
    models.restoreAppKey(0, Key{});
    models.restoreBinding(node::kModelOnOffServer, 0);
    models.handle(m, events);
    return 0;
}
