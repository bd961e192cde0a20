// Outgoing advertising: up to four packets on the air at once, the rest
// waiting in order for the next instance that completes.
#include "mesh_mgr_adv.h"

#include <cstring>

#include "blemesh_btal.h"
#include "mesh_mgr_adapter.h"
#include "mesh_mgr_core.h"
#include "mesh_mgr_log.h"
#include "mesh_mgr_metrics.h"
#include "mesh_mgr_queue.h"
#include "mesh_mgr_util.h"
#include "meshmgr/mesh_mgr.h"

namespace {

// Copies each outgoing packet into a heap message and starts it on a free advertising instance, or
// queues it when none is free. The message stays in its instance slot while on the air, because
// the started and complete events hand its two words back to the gateway. A complete event frees
// the message and starts the next queued one on the same instance. A slot's pointer is thus both
// the owner of the message and the busy mark. mesh_mgr_adv_init() sets up the queue and the slot
// table that all of this relies on.
struct AdvMessage {
    uint8_t data[MESH_MGR_ADV_DATA_MAX];
    uint8_t length;
    void *word1;
    void *word2;
};

// Holds pointers to AdvMessage. The queue owns them from a successful push until they are popped.
blemeshOsal_queue_t advQueue{};
// A table of MESH_MGR_ADV_INSTANCES pointers, indexed by instance number; null marks a free
// instance.
AdvMessage **instances = nullptr;
uint8_t instancesReady = 0;

void countMetric(const char *name) {
    mesh_mlogc("control", MESH_MGR_METRIC_PROGRAM, "1vy8/9/99006373", MESH_MGR_METRIC_COMPONENT, "adv_fail", name, 1,
               "count", nullptr);
}

// Starts the message on the instance it was stored in; a refused packet is
// dropped and counted, and the instance emptied.
bool startOn(uint8_t index) {
    AdvMessage *message = instances[index];
    if (blemeshBtal_startAdv(index, MESH_MGR_ADV_INTERVAL_MS, MESH_MGR_ADV_DURATION_MS, message->data,
                             message->length) == 0)
        return true;
    MESH_LOGE("blemeshBtal_startAdv() failed, dropping adv packet");
    countMetric("mesh_adv_send_fail");
    // Freeing the message and clearing the slot belong together: a stale pointer would keep the
    // instance busy and be freed again later.
    blemeshOsal_heapFree(message);
    instances[index] = nullptr;
    return false;
}

// Gives the lowest free index, or -1 when all are busy. The caller must have checked that the
// table exists.
int freeInstance() {
    for (int i = 0; i < MESH_MGR_ADV_INSTANCES; ++i)
        if (!instances[i]) return i;
    return -1;
}

// The checks shared by the started and complete events; the instance's message or null.
AdvMessage *busyInstance(uint8_t index) {
    if (!instancesReady || !instances) {
        MESH_LOGE("mesh manager adv is not initialized");
        return nullptr;
    }
    // The index comes from an event, so it is checked before it is used on the table: 0 to 3 pass,
    // 4 and above are refused.
    if (index >= MESH_MGR_ADV_INSTANCES) {
        MESH_LOGE("unexpected index = %d, adv instance num = %d", index, MESH_MGR_ADV_INSTANCES);
        return nullptr;
    }
    if (!instances[index]) MESH_LOGE("index = %d is not valid", index);
    return instances[index];
}

void onAdvState(const void *payload) {
    const auto *state = static_cast<const mesh_mgr_ble_adv_state *>(payload);
    if (!state) return;
    // One event type reports both stages, and the started flag picks the handler.
    if (state->started) mesh_mgr_adv_process_send_started(state->status, state->instance);
    else mesh_mgr_adv_process_send_complete(state->status, state->instance);
}

void onScanResult(const void *payload) {
    const auto *scan = static_cast<const mesh_mgr_ble_scan_result *>(payload);
    if (!scan) return;
    // The parsing lives with the discovery clients; only the handler registration is done here,
    // along with the one for advertising states.
    process_mesh_adv_pkt(scan->data, scan->address, scan->rssi);
}

void freeQueued() {
    while (!blemeshOsal_queueIsEmpty(&advQueue)) {
        void *item = nullptr;
        const int err = blemeshOsal_queuePop(&advQueue, &item);
        // A failed pop leaves the queue non-empty, so going on would loop for ever.
        if (err != 0) {
            MESH_LOGE("blemeshOsal_queuePop() failed. err = %d", err);
            return;
        }
        blemeshOsal_heapFree(item);
    }
}

void freeInstances() {
    if (!instances) return;
    for (int i = 0; i < MESH_MGR_ADV_INSTANCES; ++i) blemeshOsal_heapFree(instances[i]);
    blemeshOsal_heapFree(instances);
    // Sending and the event checks test this pointer, so it must not keep pointing at the freed
    // table.
    instances = nullptr;
}

}  // namespace

extern "C" {

uint8_t mesh_mgr_adv_get_num_max_instances(void) { return instancesReady ? MESH_MGR_ADV_INSTANCES : 0; }

int mesh_mgr_adv_send(const uint8_t *data, uint16_t length, const uint8_t *app_ctx, void *word1, void *word2) {
    // Accepts 1 to 31 bytes, which also keeps the copy inside the message and lets the length fit
    // in 8 bits.
    if (!data || length < 1 || length > MESH_MGR_ADV_DATA_MAX) {
        MESH_LOGE("invalid parameters");
        return MESH_MGR_STATUS_FAILURE;
    }
    auto *message = static_cast<AdvMessage *>(blemeshOsal_heapCalloc(1, sizeof(AdvMessage)));
    if (!message) {
        MESH_LOGE("failed to allocate memory for adv message");
        return MESH_MGR_STATUS_FAILURE;
    }
    std::memcpy(message->data, data, length);
    message->length = uint8_t(length);
    message->word1 = word1;
    message->word2 = word2;
    mesh_mgr_usrctx_print_appctx(app_ctx);
    const int index = instancesReady && instances ? freeInstance() : -1;
    if (index >= 0) {
        MESH_LOGI("found available multi adv instance, index = %d", index);
        // The message must be in its slot first, because startOn() takes it from there.
        instances[index] = message;
        startOn(uint8_t(index));
        // Success means the packet was taken, not that it is on the air: startOn() may already
        // have dropped and counted it.
        return MESH_MGR_STATUS_SUCCESS;
    }
    uint32_t size = 0;
    const int sizeErr = blemeshOsal_queueSize(&advQueue, &size);
    if (sizeErr != 0) MESH_LOGE("blemeshOsal_queueSize() failed. err = %d", sizeErr);
    MESH_LOGI("no available multi adv instance. enqueued mesh message. adv queue size = %u", size);
    // This limit only triggers a metric. It is counted when exactly 50 messages are waiting, and
    // the new packet is pushed all the same.
    if (size == MESH_MGR_ADV_QUEUE_FULL) countMetric("mesh_adv_queue_full");
    const int err = blemeshOsal_queuePush(&advQueue, message);
    if (err != 0) {
        MESH_LOGE("blemeshOsal_queuePush() failed. err = %d", err);
        // The failed push did not take the message over, so it is still owned here and has to be
        // freed.
        blemeshOsal_heapFree(message);
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_adv_process_send_started(uint32_t status, uint8_t index) {
    MESH_LOGI("status = %u, index = %d", status, index);
    AdvMessage *message = busyInstance(index);
    if (!message) return MESH_MGR_STATUS_FAILURE;
    // The message stays in its slot after this call, since the complete event needs the same two
    // words again.
    if (!mesh_gateway || mesh_gateway->pxAdvSendStarted(message->word1, message->word2) != 0) {
        MESH_LOGE("Failed to call adv send started");
        return MESH_MGR_STATUS_FAILURE;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_adv_process_send_complete(uint32_t, uint8_t index) {
    MESH_LOGI("processing adv send complete. index = %d", index);
    AdvMessage *message = busyInstance(index);
    if (!message) return MESH_MGR_STATUS_FAILURE;
    // The gateway is told before the message is freed, because the two words are read from it.
    if (!mesh_gateway || mesh_gateway->pxAdvSendEnd(message->word1, message->word2) != 0) {
        MESH_LOGE("Failed to call adv send end");
        return MESH_MGR_STATUS_FAILURE;
    }
    blemeshOsal_heapFree(message);
    // With an empty queue the slot stays null, and the next mesh_mgr_adv_send() can use the
    // instance at once.
    instances[index] = nullptr;
    // Goes round again only when a start is refused. With A and B waiting and A refused, startOn()
    // drops A and B is tried on the same instance; the first that starts ends the loop.
    while (!blemeshOsal_queueIsEmpty(&advQueue)) {
        void *item = nullptr;
        const int err = blemeshOsal_queuePop(&advQueue, &item);
        if (err != 0) {
            MESH_LOGE("blemeshOsal_queuePop() failed. err = %d", err);
            return MESH_MGR_STATUS_FAILURE;
        }
        if (!item) {
            MESH_LOGE("NULL message is in mesh adv queue");
            return MESH_MGR_STATUS_FAILURE;
        }
        auto *next = static_cast<AdvMessage *>(item);
        instances[index] = next;
        // Two hex digits per byte and the terminator: 2 * 31 + 1 = 63 characters.
        char hex[2 * MESH_MGR_ADV_DATA_MAX + 1];
        MESH_LOGI("sending adv message, index = %d, data = %s, len = %d, interval(ms) = %d, duaration(ms) = %d", index,
                  bytes_to_hex(next->data, next->length, hex, sizeof hex), next->length, MESH_MGR_ADV_INTERVAL_MS,
                  MESH_MGR_ADV_DURATION_MS);
        if (startOn(index)) return MESH_MGR_STATUS_SUCCESS;
    }
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_adv_init(void) {
    const int err = blemeshOsal_queueInit(&advQueue);
    if (err != 0) {
        MESH_LOGE("blemeshOsal_queueInit() failed. err = %d", err);
        return MESH_MGR_STATUS_FAILURE;
    }
    instancesReady = 1;
    MESH_LOGI("multi adv instance number = %d", MESH_MGR_ADV_INSTANCES);
    // Zeroed memory makes each instance start out free. If the allocation fails, the queue and the
    // ready flag set above are undone.
    instances = static_cast<AdvMessage **>(blemeshOsal_heapCalloc(MESH_MGR_ADV_INSTANCES, sizeof(AdvMessage *)));
    if (!instances) {
        MESH_LOGE("failed to initialize multi adv instance table");
        blemeshOsal_queueDeinit(&advQueue);
        instancesReady = 0;
        return MESH_MGR_STATUS_FAILURE;
    }
    mesh_mgr_adv_clear_clients();
    // The handlers are set last, so an event finds the queue, the table and the client list ready.
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_ADV_STATE, onAdvState);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_SCAN_RESULT, onScanResult);
    return MESH_MGR_STATUS_SUCCESS;
}

int mesh_mgr_adv_deinit(void) {
    MESH_LOGI("deinitializing mesh manager adv");
    // The handlers go first, so no later event is passed on to a table that is being freed. The
    // queued messages must also be freed before the queue itself is closed.
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_ADV_STATE, nullptr);
    mesh_mgr_ble_set_handler(MESH_MGR_BLE_SCAN_RESULT, nullptr);
    freeQueued();
    blemeshOsal_queueDeinit(&advQueue);
    if (!instances) MESH_LOGW("multi adv instance table is NULL before deinitialization");
    freeInstances();
    instancesReady = 0;
    mesh_mgr_adv_clear_clients();
    blemeshBtal_stopScan();
    return MESH_MGR_STATUS_SUCCESS;
}

}  // extern "C"
