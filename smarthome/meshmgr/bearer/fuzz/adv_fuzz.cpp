// Advertising reports as the scan delivers them: 32 bytes of advertising
// data, the advertiser's address and an RSSI, parsed into discovery results
// or handed to the stack.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mesh_mgr_adv.h"
#include "mesh_mgr_core.h"

namespace {

int recvData(const uint8_t *rx, const uint8_t *data, uint16_t length) {
    if (!rx || !data || length != 32) std::abort();
    return 0;
}
const BLEMesh_Interface recorder{nullptr, nullptr, recvData, nullptr};

void onResult(uint8_t, const mesh_mgr_discover_result *result) {
    if (!result || (result->discover_type != MESH_MGR_DISCOVER_UNPROV && result->discover_type != MESH_MGR_DISCOVER_PROXY))
        std::abort();
}

bool setUp() {
    if (mesh_mgr_adv_init() != 0) std::abort();
    for (int type : {MESH_MGR_DISCOVER_UNPROV, MESH_MGR_DISCOVER_PROXY}) {
        uint8_t id = 0;
        mesh_mgr_adv_register(onResult, uint8_t(type), &id);
        mesh_mgr_adv_discover(id, 1);
    }
    mesh_interface = &recorder;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = setUp();
    (void)ready;
    uint8_t record[32] = {};
    if (size > 0) std::memcpy(record, data, size < sizeof record ? size : sizeof record);
    const uint8_t address[6] = {0xC0, 1, 2, 3, 4, 5};
    const int32_t rssi = size > 32 ? int8_t(data[32]) : -60;
    process_mesh_adv_pkt(record, address, rssi);
    return 0;
}
