/* The body of an event as multipart/form-data: the metadata part (the
 * message's JSON), then one part per attachment reader, read as the bytes
 * come without waiting. */
#ifndef CLIENTSDK_CLOUD_EVENT_BODY_H
#define CLIENTSDK_CLOUD_EVENT_BODY_H

#include <memory>
#include <string>
#include <vector>

#include "clientsdk/cloud/HTTP2.h"
#include "clientsdk/core/Messaging.h"

namespace orlinClientSDK {
namespace acl {

class EventBody {
public:
    EventBody(const std::string& json, std::vector<std::shared_ptr<qvxCommon::qvx::MessageRequest::NamedReader>> readers);
    // "multipart/form-data; boundary=...".
    std::string contentType() const;
    qvxCommon::utils::http2::HTTP2SendDataResult read(char* bytes, size_t size);
    // Bytes of each attachment sent so far, by reader.
    uint64_t attachmentBytes(size_t index) const { return index < m_sent.size() ? m_sent[index] : 0; }

private:
    // Text segments alternate with attachment segments (index into the
    // readers, or none).
    struct Segment {
        std::string text;
        int reader = -1;
    };

    const std::string m_boundary;
    std::vector<std::shared_ptr<qvxCommon::qvx::MessageRequest::NamedReader>> m_readers;
    std::vector<Segment> m_segments;
    std::vector<uint64_t> m_sent;
    size_t m_segment = 0;
    size_t m_offset = 0;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
