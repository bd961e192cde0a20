// Configuration client messages: the requests the stack builds from the
// gateway's arguments, and the status messages it decodes into the gateway
// callbacks.
#ifndef BLEMESH_CONFIG_MESSAGES_H
#define BLEMESH_CONFIG_MESSAGES_H

#include <cstdint>

#include "blemesh_stack.h"
#include "mesh_crypto.h"

namespace blemesh {
namespace cfg {

struct Request {
    uint32_t opcode = 0;
    Bytes params;
    bool valid = true;  // false for arguments out of range
};

Request compositionGet(uint8_t page);
Request beaconSet(uint8_t beacon);
Request gattProxySet(uint8_t proxy);
Request relaySet(uint8_t relay, uint8_t count, uint8_t intervalSteps);
Request netTransmitSet(uint8_t count, uint8_t intervalSteps);
Request appKeyAdd(uint16_t netKeyIndex, uint16_t appKeyIndex, const uint8_t key[16]);
// companyId BLEMESH_SIG_COMPANY: a SIG model.
Request modelAppBind(uint16_t element, uint16_t appKeyIndex, uint16_t model, uint16_t companyId);
Request nodeIdentitySet(uint16_t netKeyIndex, uint8_t identity);
Request modelPubSet(uint16_t element, uint16_t model, const blemesh_pub_params_t &p);
Request modelSubAdd(uint16_t element, uint16_t subscription, uint16_t model);

// Decodes a configuration status message and reports it through its own
// callback; false when the opcode has none (or the message is malformed,
// logged), so the caller hands it on whole.
bool report(uint16_t source, uint16_t netKeyIndex, uint32_t opcode, const Bytes &params, const gateway_cb &cb);

// Composition data page 0 as a heap record (nullptr when malformed).
blemesh_comp_data_t *parseComposition(const Bytes &params);
void freeComposition(blemesh_comp_data_t *record);

}  // namespace cfg
}  // namespace blemesh

#endif
