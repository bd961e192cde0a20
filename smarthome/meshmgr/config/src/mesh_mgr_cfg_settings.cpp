// Settings records of the configuration client, by explicit offsets.
#include <cstring>

#include "mesh_mgr_cfg.h"

namespace {

constexpr unsigned kRelayStepMs = 10, kPubStepMs = 50;

uint8_t toSteps(uint8_t ms, unsigned step) { return ms < step ? 0 : uint8_t(ms / step - 1); }
uint8_t fromSteps(uint8_t steps, unsigned step) {
    const unsigned ms = (unsigned(steps) + 1) * step;
    return ms > 255 ? 255 : uint8_t(ms);
}

}  // namespace

extern "C" {

uint8_t mesh_mgr_cfg_relay_interval_to_steps(uint8_t ms) { return toSteps(ms, kRelayStepMs); }
uint8_t mesh_mgr_cfg_relay_interval_from_steps(uint8_t steps) { return fromSteps(steps, kRelayStepMs); }
uint8_t mesh_mgr_cfg_pub_interval_to_steps(uint8_t ms) { return toSteps(ms, kPubStepMs); }
uint8_t mesh_mgr_cfg_pub_interval_from_steps(uint8_t steps) { return fromSteps(steps, kPubStepMs); }

uint32_t mesh_mgr_cfg_settings_op(const mesh_mgr_cfg_settings *s) {
    const uint8_t *b = s->bytes + CFG_AT_OP;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t mesh_mgr_cfg_settings_net_idx(const mesh_mgr_cfg_settings *s) {
    return mesh_mgr_cfg_settings_u16(s, CFG_AT_NET_IDX);
}

uint8_t mesh_mgr_cfg_settings_u8(const mesh_mgr_cfg_settings *s, unsigned offset) {
    return offset < MESH_MGR_CFG_SETTINGS_SIZE ? s->bytes[offset] : 0;
}

uint16_t mesh_mgr_cfg_settings_u16(const mesh_mgr_cfg_settings *s, unsigned offset) {
    if (offset + 1 >= MESH_MGR_CFG_SETTINGS_SIZE) return 0;
    return uint16_t(s->bytes[offset] | s->bytes[offset + 1] << 8);
}

void mesh_mgr_cfg_settings_set_u8(mesh_mgr_cfg_settings *s, unsigned offset, uint8_t value) {
    if (offset < MESH_MGR_CFG_SETTINGS_SIZE) s->bytes[offset] = value;
}

void mesh_mgr_cfg_settings_set_u16(mesh_mgr_cfg_settings *s, unsigned offset, uint16_t value) {
    if (offset + 1 >= MESH_MGR_CFG_SETTINGS_SIZE) return;
    s->bytes[offset] = uint8_t(value);
    s->bytes[offset + 1] = uint8_t(value >> 8);
}

mesh_mgr_cfg_settings mesh_mgr_cfg_settings_make(uint32_t op, uint16_t net_idx) {
    mesh_mgr_cfg_settings s{};
    for (int i = 0; i < 4; ++i) s.bytes[CFG_AT_OP + i] = uint8_t(op >> (8 * i));
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_NET_IDX, net_idx);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_comp_data_get(uint16_t net_idx, uint8_t page) {
    return mesh_mgr_cfg_u8_set(MESH_MGR_CFG_OP_COMP_DATA_GET, net_idx, page);
}

mesh_mgr_cfg_settings mesh_mgr_cfg_u8_set(uint32_t op, uint16_t net_idx, uint8_t state) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(op, net_idx);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_1, state);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_relay_set(uint16_t net_idx, uint8_t relay, uint8_t count, uint8_t interval) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_RELAY_SET, net_idx);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_1, relay);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_1 + 1, count);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_1 + 2, interval);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_appkey_add(uint16_t net_idx, uint16_t netkey_idx, uint16_t appkey_idx,
                                              const uint8_t key[16]) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_APPKEY_ADD, net_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_1, netkey_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_2, appkey_idx);
    if (key) std::memcpy(s.bytes + CFG_AT_3, key, 16);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_model_app_bind(uint16_t net_idx, uint16_t elem_addr, uint16_t appkey_idx,
                                                  uint16_t model_id, uint16_t company_id) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_MODEL_APP_BIND, net_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_1, elem_addr);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_2, appkey_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_3, model_id);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_4, company_id);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_node_identity_set(uint16_t net_idx, uint16_t netkey_idx, uint8_t identity) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_NODE_IDENTITY_SET, net_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_1, netkey_idx);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_2, identity);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_model_pub_set(uint16_t net_idx, uint16_t elem_addr, uint16_t model_id,
                                                 const mesh_mgr_cfg_pub *pub) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_MODEL_PUB_SET, net_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_1, elem_addr);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_3, model_id);
    if (!pub) return s;
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_2, pub->appkey_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_4, pub->publish_address);
    const uint8_t tail[6] = {pub->cred_flag,       pub->ttl,         pub->period_steps, pub->step_resolution,
                             pub->retransmit_count, pub->retransmit_interval};
    std::memcpy(s.bytes + CFG_AT_4 + 2, tail, sizeof tail);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_model_sub_add(uint16_t net_idx, uint16_t elem_addr, uint16_t sub_addr,
                                                 uint16_t model_id) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_MODEL_SUB_ADD, net_idx);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_1, elem_addr);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_2, sub_addr);
    mesh_mgr_cfg_settings_set_u16(&s, CFG_AT_3, model_id);
    return s;
}

mesh_mgr_cfg_settings mesh_mgr_cfg_net_transmit_set(uint16_t net_idx, uint8_t count, uint8_t interval_steps) {
    mesh_mgr_cfg_settings s = mesh_mgr_cfg_settings_make(MESH_MGR_CFG_OP_NET_TRANSMIT_SET, net_idx);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_1, count);
    mesh_mgr_cfg_settings_set_u8(&s, CFG_AT_1 + 1, interval_steps);
    return s;
}

}  // extern "C"
