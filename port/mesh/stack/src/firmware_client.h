// The firmware update client of the platform's vendor model 0xFE00:
// requests from the gateway's arguments, answers into the gateway callbacks.
#ifndef BLEMESH_FIRMWARE_CLIENT_H
#define BLEMESH_FIRMWARE_CLIENT_H

#include <cstdint>

#include "blemesh_stack.h"
#include "blob_client.h"

namespace blemesh {
namespace firmware {

blob::Request infoGet(uint8_t firstIndex, uint8_t limit);
blob::Request metadataCheck(uint8_t imageIndex, const uint8_t *metadata, uint8_t length);
blob::Request start(uint8_t ttl, uint16_t timeoutBase, const uint8_t blobId[8], uint8_t imageIndex,
                    const uint8_t *metadata, uint8_t length);
blob::Request updateGet();
blob::Request apply();
blob::Request cancel();

// Reports an answer; false for a message of no firmware update opcode.
bool report(uint16_t netKeyIndex, uint16_t source, uint32_t opcode, const Bytes &params, const gateway_cb &cb);

}  // namespace firmware
}  // namespace blemesh

#endif
