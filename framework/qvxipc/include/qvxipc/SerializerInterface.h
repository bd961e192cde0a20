/* Turns router messages into bytes for the transport and back. */
#ifndef QVXIPC_SERIALIZER_INTERFACE_H
#define QVXIPC_SERIALIZER_INTERFACE_H

#include "qvxipc_export.h"

#include <cstdint>
#include <vector>

#include "qvxipc/IPCMessage.h"

namespace orlinClientSDK {
namespace qvxShared {
namespace ipc {

class QVXIPC_EXPORT SerializerInterface {
public:
    virtual ~SerializerInterface() = default;
    // False (and `out` untouched) when the message cannot be encoded.
    virtual bool serialize(const IPCMessage& message, std::vector<uint8_t>* out) = 0;
    // False (and `out` untouched) for bytes that are not a well-formed message.
    virtual bool deserialize(const std::vector<uint8_t>& bytes, IPCMessage* out) = 0;
};

}  // namespace ipc
}  // namespace qvxShared
}  // namespace orlinClientSDK

#endif
