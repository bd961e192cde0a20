/* Serializer of IPC router messages as compact protocol buffers. */
#ifndef VANTORCOMMON_NANOPB_NPB_SERIALIZER_H
#define VANTORCOMMON_NANOPB_NPB_SERIALIZER_H

#include "vantorcommon_export.h"

#include <qvxipc/SerializerInterface.h>

namespace corvane {
namespace vantor {
namespace common {
namespace nanopb {

class VANTORCOMMON_EXPORT NPBSerializer : public orlinClientSDK::qvxShared::ipc::SerializerInterface {
public:
    NPBSerializer() = default;
    bool serialize(const orlinClientSDK::qvxShared::ipc::IPCMessage& message, std::vector<uint8_t>* out) override;
    // Refuses bytes that do not decode, unknown message or value types, a
    // message without an id, and a response that names no request.
    bool deserialize(const std::vector<uint8_t>& bytes, orlinClientSDK::qvxShared::ipc::IPCMessage* out) override;
};

}  // namespace nanopb
}  // namespace common
}  // namespace vantor
}  // namespace corvane

#endif
