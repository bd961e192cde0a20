#include "config_messages.h"

#include <stdlib.h>

#include "ujo_log.h"

namespace blemesh {
namespace cfg {
namespace {

const char kTag[] = "blemesh_stack";

constexpr uint32_t kAppKeyAdd = 0x00, kAppKeyStatus = 0x8003;
constexpr uint32_t kCompositionGet = 0x8008, kCompositionStatus = 0x02;
constexpr uint32_t kBeaconSet = 0x800b, kBeaconStatus = 0x800c;
constexpr uint32_t kGattProxySet = 0x8013, kGattProxyStatus = 0x8014;
constexpr uint32_t kModelPubSet = 0x03, kModelPubStatus = 0x8019;
constexpr uint32_t kModelSubAdd = 0x801b, kModelSubStatus = 0x801f;
constexpr uint32_t kNetTransmitSet = 0x8024, kNetTransmitStatus = 0x8025;
constexpr uint32_t kRelaySet = 0x8027, kRelayStatus = 0x8028;
constexpr uint32_t kModelAppBind = 0x803d, kModelAppStatus = 0x803e;
constexpr uint32_t kNodeIdentitySet = 0x8047, kNodeIdentityStatus = 0x8048;

constexpr uint16_t kMaxKeyIndex = 0x0fff;
constexpr uint8_t kMaxRetransmitCount = 7, kMaxIntervalSteps = 31;
constexpr uint8_t kMaxPeriodSteps = 63, kMaxStepResolution = 3;

void put16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
uint16_t get16(const Bytes &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

void putModel(Bytes &b, uint16_t model, uint16_t company) {
    if (company != BLEMESH_SIG_COMPANY) put16(b, company);
    put16(b, model);
}
// A SIG model (2 bytes) or a vendor model (company then model): as one
// number, the company in the high half.
uint32_t getModel(const Bytes &b, size_t at) {
    if (b.size() - at == 2) return get16(b, at);
    return uint32_t(get16(b, at)) << 16 | get16(b, at + 2);
}
bool modelFits(const Bytes &b, size_t at) { return b.size() == at + 2 || b.size() == at + 4; }

Request make(uint32_t opcode, Bytes params, bool valid = true) {
    Request r;
    r.opcode = opcode;
    r.params = std::move(params);
    r.valid = valid;
    return r;
}

uint8_t retransmit(uint8_t count, uint8_t steps) { return uint8_t(count | steps << 3); }
bool retransmitFits(uint8_t count, uint8_t steps) { return count <= kMaxRetransmitCount && steps <= kMaxIntervalSteps; }

bool malformed(uint32_t opcode, size_t length) {
    ujoLog_log(0, UJO_LOG_WARNING, kTag, "malformed configuration status 0x%04x (%zu bytes) dropped", opcode, length);
    return true;
}

}  // namespace

Request compositionGet(uint8_t page) { return make(kCompositionGet, {page}); }
Request beaconSet(uint8_t beacon) { return make(kBeaconSet, {beacon}, beacon <= 1); }
Request gattProxySet(uint8_t proxy) { return make(kGattProxySet, {proxy}, proxy <= 1); }

Request relaySet(uint8_t relay, uint8_t count, uint8_t steps) {
    return make(kRelaySet, {relay, retransmit(count, steps)}, relay <= 1 && retransmitFits(count, steps));
}

Request netTransmitSet(uint8_t count, uint8_t steps) {
    return make(kNetTransmitSet, {retransmit(count, steps)}, retransmitFits(count, steps));
}

Request appKeyAdd(uint16_t net, uint16_t app, const uint8_t key[16]) {
    Bytes p{uint8_t(net), uint8_t((net >> 8 & 0x0f) | (app & 0x0f) << 4), uint8_t(app >> 4)};
    p.insert(p.end(), key, key + 16);
    return make(kAppKeyAdd, p, net <= kMaxKeyIndex && app <= kMaxKeyIndex);
}

Request modelAppBind(uint16_t element, uint16_t app, uint16_t model, uint16_t company) {
    Bytes p;
    put16(p, element);
    put16(p, app);
    putModel(p, model, company);
    return make(kModelAppBind, p, app <= kMaxKeyIndex);
}

Request nodeIdentitySet(uint16_t net, uint8_t identity) {
    Bytes p;
    put16(p, net);
    p.push_back(identity);
    return make(kNodeIdentitySet, p, net <= kMaxKeyIndex && identity <= 1);
}

Request modelPubSet(uint16_t element, uint16_t model, const blemesh_pub_params_t &pp) {
    Bytes p;
    put16(p, element);
    put16(p, pp.publishAddress);
    put16(p, uint16_t(pp.appKeyIndex | (pp.credentialFlag ? 1 : 0) << 12));
    p.push_back(pp.ttl);
    p.push_back(uint8_t(pp.periodSteps | pp.stepResolution << 6));
    p.push_back(retransmit(pp.retransmitCount, pp.retransmitInterval));
    put16(p, model);
    const bool valid = pp.appKeyIndex <= kMaxKeyIndex && pp.credentialFlag <= 1 && pp.periodSteps <= kMaxPeriodSteps &&
                       pp.stepResolution <= kMaxStepResolution && retransmitFits(pp.retransmitCount, pp.retransmitInterval);
    return make(kModelPubSet, p, valid);
}

Request modelSubAdd(uint16_t element, uint16_t subscription, uint16_t model) {
    Bytes p;
    put16(p, element);
    put16(p, subscription);
    put16(p, model);
    return make(kModelSubAdd, p);
}

blemesh_comp_data_t *parseComposition(const Bytes &b) {
    constexpr size_t kHead = 11;  // page and five 16-bit fields
    if (b.size() < kHead) return nullptr;
    auto *c = static_cast<blemesh_comp_data_t *>(calloc(1, sizeof(blemesh_comp_data_t)));
    if (!c) return nullptr;
    c->page = b[0];
    c->companyId = get16(b, 1);
    c->productId = get16(b, 3);
    c->versionId = get16(b, 5);
    c->replayListSize = get16(b, 7);
    c->features = get16(b, 9);
    size_t at = kHead;
    while (at < b.size()) {
        if (at + 4 > b.size()) break;
        const size_t sig = b[at + 2], vendor = b[at + 3];
        if (at + 4 + sig * 2 + vendor * 4 > b.size()) break;
        auto *grown = static_cast<blemesh_element_t *>(realloc(c->elements, (c->elementCount + 1) * sizeof(blemesh_element_t)));
        if (!grown) break;
        c->elements = grown;
        blemesh_element_t &e = c->elements[c->elementCount++];
        e = blemesh_element_t{};
        e.location = uint8_t(get16(b, at));
        e.sigModelCount = uint16_t(sig);
        e.vendorModelCount = uint16_t(vendor);
        e.sigModels = static_cast<uint16_t *>(calloc(sig ? sig : 1, sizeof(uint16_t)));
        e.vendorModels = static_cast<blemesh_vendor_model_t *>(calloc(vendor ? vendor : 1, sizeof(blemesh_vendor_model_t)));
        if (!e.sigModels || !e.vendorModels) break;
        at += 4;
        for (size_t i = 0; i < sig; ++i, at += 2) e.sigModels[i] = get16(b, at);
        for (size_t i = 0; i < vendor; ++i, at += 4) e.vendorModels[i] = {get16(b, at), get16(b, at + 2)};
    }
    if (at == b.size()) return c;
    freeComposition(c);
    return nullptr;
}

void freeComposition(blemesh_comp_data_t *c) {
    if (!c) return;
    for (uint16_t i = 0; i < c->elementCount; ++i) {
        free(c->elements[i].sigModels);
        free(c->elements[i].vendorModels);
    }
    free(c->elements);
    free(c);
}

bool report(uint16_t src, uint16_t net, uint32_t opcode, const Bytes &p, const gateway_cb &cb) {
    switch (opcode) {
    case kAppKeyStatus:
        if (p.size() != 4) return malformed(opcode, p.size());
        if (cb.mesh_app_key_added_cb) cb.mesh_app_key_added_cb(p[0], src, uint16_t(p[2] >> 4 | p[3] << 4));
        return true;
    case kModelAppStatus:
        if (!modelFits(p, 5)) return malformed(opcode, p.size());
        if (cb.mesh_bind_confim_cb)
            cb.mesh_bind_confim_cb(net, src, p[0], get16(p, 1), uint16_t(getModel(p, 5)), get16(p, 3));
        return true;
    case kModelSubStatus:
        if (!modelFits(p, 5)) return malformed(opcode, p.size());
        if (cb.mesh_model_sub_cb) cb.mesh_model_sub_cb(p[0], get16(p, 1), getModel(p, 5), get16(p, 3));
        return true;
    case kModelPubStatus: {
        if (!modelFits(p, 10)) return malformed(opcode, p.size());
        const uint16_t appCred = get16(p, 5);
        if (cb.mesh_model_pub_cb)
            cb.mesh_model_pub_cb(p[0], src, get16(p, 1), getModel(p, 10), get16(p, 3), appCred & kMaxKeyIndex,
                                 uint8_t(appCred >> 12 & 1), p[7], p[8] & 0x3f, p[8] >> 6, p[9] & 7, p[9] >> 3);
        return true;
    }
    case kRelayStatus:
        if (p.size() != 2) return malformed(opcode, p.size());
        if (cb.mesh_relay_status_cb) cb.mesh_relay_status_cb(net, src, p[0], p[1] & 7, p[1] >> 3);
        return true;
    case kNodeIdentityStatus:
        if (p.size() != 4) return malformed(opcode, p.size());
        if (cb.mesh_node_identity_status_cb) cb.mesh_node_identity_status_cb(net, src, p[0], get16(p, 1), p[3]);
        return true;
    case kBeaconStatus:
        if (p.size() != 1) return malformed(opcode, p.size());
        if (cb.mesh_cfg_beacon_status_cb) cb.mesh_cfg_beacon_status_cb(net, src, p[0]);
        return true;
    case kGattProxyStatus:
        if (p.size() != 1) return malformed(opcode, p.size());
        if (cb.mesh_cfg_gatt_proxy_status_cb) cb.mesh_cfg_gatt_proxy_status_cb(net, src, p[0]);
        return true;
    case kNetTransmitStatus:
        if (p.size() != 1) return malformed(opcode, p.size());
        if (cb.mesh_cfg_net_trans_cb) cb.mesh_cfg_net_trans_cb(net, src, p[0] & 7, p[0] >> 3);
        return true;
    case kCompositionStatus: {
        blemesh_comp_data_t *c = parseComposition(p);
        if (!c) return malformed(opcode, p.size());
        c->nodeAddress = src;
        if (cb.mesh_node_comp_data_cb) {
            // The receiver takes the element array and model lists.
            cb.mesh_node_comp_data_cb(0, src, c);
            free(c);
        } else {
            freeComposition(c);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace cfg
}  // namespace blemesh
