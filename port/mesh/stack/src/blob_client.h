// The BLOB transfer client of the platform's vendor model 0xFF00: requests
// built from the gateway's arguments, and the server's answers decoded into
// the gateway callbacks.
#ifndef BLEMESH_BLOB_CLIENT_H
#define BLEMESH_BLOB_CLIENT_H

#include <cstdint>
#include <map>

#include "blemesh_stack.h"
#include "mesh_crypto.h"

namespace blemesh {
namespace blob {

// The company of the platform's vendor models; the device maker sets its
// Bluetooth SIG company identifier here (the nodes use the same).
#ifndef BLEMESH_PLATFORM_COMPANY_ID
#define BLEMESH_PLATFORM_COMPANY_ID 0xfffe  // not 0xffff, which marks SIG models
#endif

struct Request {
    uint32_t opcode = 0;
    Bytes params;
};

class Client {
public:
    Request transferGet() const;
    Request infoGet() const;
    Request start(uint64_t blobId, uint32_t size, uint8_t blockSizeLog, uint16_t chunkSize) const;
    Request cancel(uint64_t blobId) const;
    Request blockStart(uint16_t node, uint16_t block);
    Request chunk(uint16_t chunk, const uint8_t *data, uint16_t length) const;
    Request blockGet(uint16_t node) const;

    // Reports a server's answer; false for a message of no BLOB opcode.
    bool report(uint16_t source, uint32_t opcode, const Bytes &params, const gateway_cb &cb) const;

private:
    std::map<uint16_t, uint16_t> blocks_;  // per node, the block last started
};

}  // namespace blob
}  // namespace blemesh

#endif
