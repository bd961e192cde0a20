#include "vantorframes/FrameProtocol.h"

#include <climits>

#include "FrameMessage.pb.h"

namespace vantor {
namespace vipc {
namespace frameprotocol {

bool FrameMessage::operator==(const FrameMessage& other) const {
    return sequenceId == other.sequenceId && messageId == other.messageId && service == other.service &&
           method == other.method && objectId == other.objectId && objectTypeId == other.objectTypeId &&
           replyToId == other.replyToId && payload == other.payload && flags == other.flags;
}

bool encodeFrameMessage(const FrameMessage& message, std::vector<uint8_t>* out) {
    if (!out) return false;
    wire::FrameMessage proto;
    proto.set_sequence_id(message.sequenceId);
    proto.set_message_id(message.messageId);
    proto.set_service(message.service);
    proto.set_method(message.method);
    proto.set_object_id(message.objectId);
    proto.set_object_type_id(message.objectTypeId);
    proto.set_reply_to_id(message.replyToId);
    proto.set_payload(std::string(message.payload.begin(), message.payload.end()));
    proto.set_flags(message.flags);
    const size_t size = proto.ByteSizeLong();
    if (size > static_cast<size_t>(INT_MAX)) return false;
    std::vector<uint8_t> bytes(size);
    if (size > 0 && !proto.SerializeToArray(bytes.data(), static_cast<int>(size))) return false;
    *out = std::move(bytes);
    return true;
}

bool decodeFrameMessage(const uint8_t* data, size_t size, FrameMessage* out) {
    if (!out || (!data && size > 0) || size > static_cast<size_t>(INT_MAX)) return false;
    wire::FrameMessage proto;
    if (!proto.ParseFromArray(data, static_cast<int>(size))) return false;
    FrameMessage message;
    message.sequenceId = proto.sequence_id();
    message.messageId = proto.message_id();
    message.service = proto.service();
    message.method = proto.method();
    message.objectId = proto.object_id();
    message.objectTypeId = proto.object_type_id();
    message.replyToId = proto.reply_to_id();
    message.payload.assign(proto.payload().begin(), proto.payload().end());
    message.flags = proto.flags();
    *out = std::move(message);
    return true;
}

}  // namespace frameprotocol
}  // namespace vipc
}  // namespace vantor
