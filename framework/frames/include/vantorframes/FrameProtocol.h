/* The frame protocol: framed request, response and event messages between
 * framework services.
 *
 * CallContext and Client are the handles that the socket-IPC wrapper passes
 * through its frame-protocol entry points; they carry nothing of their own
 * yet. */
#ifndef VANTORFRAMES_FRAME_PROTOCOL_H
#define VANTORFRAMES_FRAME_PROTOCOL_H

#include "vantorframes_export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantor {
namespace vipc {
namespace frameprotocol {

// The call context of a frame-protocol request.
class VANTORFRAMES_EXPORT CallContext {
public:
    CallContext() = default;
    virtual ~CallContext() = default;
};

// The frame protocol's client object.
class VANTORFRAMES_EXPORT Client {
public:
    Client() = default;
    virtual ~Client() = default;
};

// One frame.
struct VANTORFRAMES_EXPORT FrameMessage {
    uint64_t sequenceId = 0;
    uint64_t messageId = 0;
    uint32_t service = 0;
    uint32_t method = 0;
    uint64_t objectId = 0;
    uint32_t objectTypeId = 0;
    // The message id of the request a response answers; 0 for none.
    uint64_t replyToId = 0;
    std::vector<uint8_t> payload;
    uint32_t flags = 0;

    bool operator==(const FrameMessage& other) const;
    bool operator!=(const FrameMessage& other) const { return !(*this == other); }
};

// The frame's wire bytes; false (and `out` untouched) when it cannot be
// encoded.
VANTORFRAMES_EXPORT bool encodeFrameMessage(const FrameMessage& message, std::vector<uint8_t>* out);
// False (and `out` untouched) for bytes that are not a well-formed frame.
VANTORFRAMES_EXPORT bool decodeFrameMessage(const uint8_t* data, size_t size, FrameMessage* out);
inline bool decodeFrameMessage(const std::vector<uint8_t>& bytes, FrameMessage* out) {
    return decodeFrameMessage(bytes.data(), bytes.size(), out);
}

}  // namespace frameprotocol
}  // namespace vipc
}  // namespace vantor

#endif
