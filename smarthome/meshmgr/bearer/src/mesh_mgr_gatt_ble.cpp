// The Bluetooth events of GATT links, taken on the manager thread from the
// adapter's event handler and handed to the link machine's entry points.
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_gatt.h"

namespace {

// Turns each Bluetooth event of a GATT link into one call of the link machine. Every handler casts
// the untyped payload to the struct of the event it is installed for, so a handler registered
// under the wrong event would read the wrong layout. The handlers keep no state and ignore the
// result of the call, and pointers inside a payload, such as the service list, are passed on
// without a copy. Nothing arrives until the handlers are installed.
void onConnState(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_conn_state *>(payload);
    mesh_mgr_gatt_process_conn_state_changed(p->handle, p->address, p->status, p->state);
}

void onMtu(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_mtu *>(payload);
    mesh_mgr_gatt_process_config_mtu(p->handle, p->status, p->mtu);
}

void onSearchDone(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_search_done *>(payload);
    mesh_mgr_gatt_process_search_complete(p->handle, p->status);
}

void onGattDb(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_gatt_db *>(payload);
    mesh_mgr_gatt_process_get_db(p->handle, p->services, p->service_count);
}

void onNotificationSet(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_notification_set *>(payload);
    mesh_mgr_gatt_process_set_notification(p->handle, p->enabled, p->status, p->service, p->characteristic);
}

void onNotification(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_notification *>(payload);
    // A notification carries at most MTU - 3 bytes; the entry takes 8 bits.
    if (p->length > 0xFF) return;
    mesh_mgr_gatt_process_indication(p->handle, p->service, p->characteristic, p->data, uint8_t(p->length));
}

void onWriteDone(const void *payload) {
    auto *p = static_cast<const mesh_mgr_ble_write_done *>(payload);
    mesh_mgr_gatt_process_write_complete_cb(p->handle, p->status, p->service, p->characteristic);
}

}  // namespace

extern "C" {

// Installs the handlers, or with 0 replaces each by null. Both directions run through the same
// seven lines, so an event added here is also taken out again.
void gatt_set_ble_handlers(int install) {
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_CONN_STATE, install ? onConnState : nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_MTU, install ? onMtu : nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_SEARCH_DONE, install ? onSearchDone : nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_GATT_DB, install ? onGattDb : nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_NOTIFICATION_SET, install ? onNotificationSet : nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_NOTIFICATION, install ? onNotification : nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_WRITE_DONE, install ? onWriteDone : nullptr);
}

}  // extern "C"
