// Stack and Bluetooth callback adapter. The stack's timers are the
// manager's; Bluetooth callbacks only copy and post to the manager thread.
// Slots of modules that are not part of the library yet stay empty.
#include "mesh_mgr_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_persist.h"
#include "mesh_mgr_timer.h"
#include "meshmgr/mesh_mgr.h"

namespace {

constexpr uint32_t kRandomMax = 256;
constexpr uint32_t kRunningTicksExtra = 100;

int adv_send_cb(const uint8_t *data, uint16_t length, const uint8_t *, void *, void *) {
    if (!data || !length) {
        MESH_LOGE("invalid parameters");
        return 1;
    }
    MESH_LOGW("no advertising bearer");
    return 1;
}

int gatt_send_data_cb(uint16_t, const uint8_t *data, uint16_t length, const uint8_t *) {
    if (!data || !length) {
        MESH_LOGE("invalid parameters");
        return 1;
    }
    MESH_LOGW("no GATT proxy bearer");
    return 1;
}

// The stack's timer callback takes its user data only; the manager's
// callback adds the handle, so the pair is kept in a small record.
struct StackTimer {
    blemesh_timer_fn callback;
    void *user_data;
};

void stack_timer_expired(mesh_mgr_timer_handle, void *user_data) {
    auto *t = static_cast<StackTimer *>(user_data);
    t->callback(t->user_data);
}

int create_timer_cb(void **timer, blemesh_timer_fn callback, void *user_data) {
    if (!timer || !callback) return -1;
    // The stack never destroys its timers: the record lives as long as the process.
    auto *t = static_cast<StackTimer *>(blemeshOsal_heapMalloc(sizeof(StackTimer)));
    if (!t) return -1;
    *t = StackTimer{callback, user_data};
    const int result = mesh_mgr_timer_create(timer, 0, stack_timer_expired, t);
    if (result != 0) blemeshOsal_heapFree(t);
    return result;
}

int stop_timer_cb(void *timer) { return mesh_mgr_timer_stop(timer); }
int start_timer_cb(void *timer, uint32_t ms) { return mesh_mgr_timer_start(timer, ms); }
uint32_t remaining_ticks_adapter(void *timer, uint32_t value) { return uint32_t(remaining_ticks_cb(timer, int(value))); }

void bt_mesh_config_sequence_cb() { mesh_mgr_persist_backup_pdb(); }

void bt_mesh_config_IV_cb() {
    MESH_LOGI(" Storing the current IV configuration in the PDB");
    mesh_mgr_persist_IV_backup();
}

gateway_cb makeGatewayTable() {
    gateway_cb table{};
    table.bt_mesh_config_sequence_cb = bt_mesh_config_sequence_cb;
    table.bt_mesh_config_IV_cb = bt_mesh_config_IV_cb;
    return table;
}

void bleIf_adapterStateChangeCallback(int status, uint8_t state) {
    MESH_LOGI("status = %d, state = %u", status, state);
    if (state != 0) return;
    if (disable_metrics) MESH_LOGW("Metrics disabled");
    else
        blemeshOsal_logTaviraMetricCount("du15jna9", "1vy8/9/99006373", "conn_ble_mesh", "bt", "adapter_off", 1.0,
                                         "count", nullptr);
    MESH_LOGE("Bluetooth off; rebooting native.");
    std::exit(1);
}

}  // namespace

extern "C" {

const adapter_cb mesh_mgr_adapter_cb = {adv_send_cb, gatt_send_data_cb, create_timer_cb,
                               stop_timer_cb, start_timer_cb, remaining_ticks_adapter};

gateway_cb mesh_mgr_gateway_cb = makeGatewayTable();

const blemeshBtal_callbacks_t mesh_mgr_ble_callbacks = {
    bleIf_adapterStateChangeCallback, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int remaining_ticks_cb(void *handle, int value) {
    return mesh_mgr_timer_is_running(handle) ? value + int(kRunningTicksExtra) : 0;
}

void mesh_rand_num_cb(int *status, uint8_t *buffer, uint32_t length) {
    if (!status || !buffer || length > kRandomMax) return;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *status = -1;
        return;
    }
    uint32_t got = 0;
    while (got < length) {
        const ssize_t n = read(fd, buffer + got, length - got);
        if (n <= 0) break;
        got += uint32_t(n);
    }
    if (got != length) *status = -1;
    close(fd);
}

int mesh_mgr_ble_if_init(void) {
    const int err = blemeshBtal_init(&mesh_mgr_ble_callbacks);
    if (err != 0) {
        MESH_LOGE("blemeshBtal_init() failed. err = %d", err);
        return 1;
    }
    return 0;
}

int mesh_mgr_ble_if_deinit(void) {
    const int err = blemeshBtal_deinit();
    if (err != 0) {
        MESH_LOGE("blemeshBtal_deinit() failed. err = %d", err);
        return 1;
    }
    return 0;
}

}  // extern "C"
