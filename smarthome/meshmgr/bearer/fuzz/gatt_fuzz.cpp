// What a GATT peer controls, handed to a link being set up or ready: the
// service database it reports (checked against the mesh service's required
// characteristics), notification results, notifications and write results.
//
// Input: a selector byte, then for the database a count and per service a
// uuid (2 bytes), a characteristic count and per characteristic a uuid
// (2 bytes) and a notify byte; for the other reports their fields and data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh_mgr_adapter.h"
#include "mesh_mgr_gatt.h"

namespace {

constexpr int32_t kConn = 101;
const uint8_t kBda[6] = {0xC0, 0, 0, 0, 0, 0x10};

struct Reader {
    const uint8_t *p;
    size_t n;
    bool u8(uint8_t &v) {
        if (!n) return false;
        v = *p++;
        --n;
        return true;
    }
    bool u16(uint16_t &v) {
        uint8_t a = 0, b = 0;
        if (!u8(a) || !u8(b)) return false;
        v = uint16_t(a | b << 8);
        return true;
    }
};

void onConnect(uint8_t, uint16_t, int32_t, const uint8_t *) {}
void onDisconnect(uint8_t, uint16_t, int32_t, const uint8_t *) {}
void onFilter(uint8_t, uint16_t, uint16_t, uint16_t, int32_t, uint8_t, uint16_t) {}

bool setUp() {
    uint8_t client = 0;
    if (mesh_mgr_timer_init() != 0 || mesh_mgr_gatt_init() != 0) std::abort();
    if (mesh_mgr_gatt_register(onConnect, onDisconnect, onFilter, &client) != 0 || client != 1) std::abort();
    return true;
}

// Link 1 in `state`, held by one client, with the proxy service's needs.
void place(uint32_t state) {
    gatt_link_reset(&gatt_links[1]);
    gatt_link_fill(1, kBda, 0x1828, kConn);
    gatt_links[1].state = state;
    gatt_links[1].ready = state == GATT_READY;
    client_id_list_add(&gatt_links[1].clients, 1, 2, 30);
}

void database(Reader &r) {
    place(GATT_GET_DB);
    uint8_t count = 0;
    r.u8(count);
    std::vector<mesh_mgr_ble_service> services(count);
    std::vector<std::vector<mesh_mgr_ble_characteristic>> chars(count);
    for (uint8_t i = 0; i < count; ++i) {
        uint8_t n = 0;
        r.u16(services[i].uuid);
        r.u8(n);
        chars[i].resize(n);
        for (auto &c : chars[i]) {
            uint8_t notify = 0;
            r.u16(c.uuid);
            r.u8(notify);
            c.notify = notify;
        }
        services[i].characteristic_count = n;
        services[i].characteristics = n ? chars[i].data() : nullptr;
    }
    mesh_mgr_gatt_process_get_db(kConn, count ? services.data() : nullptr, count);
}

void notification(Reader &r) {
    place(GATT_ENABLE_NOTIFY);
    gatt_links[1].notify_complete = static_cast<uint8_t *>(blemeshOsal_heapCalloc(2, 1));
    gatt_links[1].notify_complete[0] = 1;
    uint8_t enabled = 0, status = 0;
    uint16_t service = 0, characteristic = 0;
    r.u8(enabled);
    r.u8(status);
    r.u16(service);
    r.u16(characteristic);
    mesh_mgr_gatt_process_set_notification(kConn, enabled, int8_t(status), service, characteristic);
}

void ready(Reader &r) {
    place(GATT_READY);
    uint16_t service = 0, characteristic = 0;
    uint8_t status = 0;
    r.u16(service);
    r.u16(characteristic);
    r.u8(status);
    const uint8_t packet[3] = {0x00, 0x01, 0x02};
    mesh_mgr_gatt_send(1, packet, sizeof packet, nullptr);
    mesh_mgr_gatt_process_write_complete_cb(kConn, int8_t(status), service, characteristic);
    if (r.n) mesh_mgr_gatt_process_indication(kConn, service, characteristic, r.p, uint8_t(r.n > 255 ? 255 : r.n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready_ = setUp();
    (void)ready_;
    Reader r{data, size};
    uint8_t selector = 0;
    if (!r.u8(selector)) return 0;
    switch (selector % 3) {
    case 0: database(r); break;
    case 1: notification(r); break;
    default: ready(r); break;
    }
    gatt_link_reset(&gatt_links[1]);
    gatt_links[1].state = GATT_INIT;
    return 0;
}
