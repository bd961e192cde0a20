/*
 * Builds an event's multipart body as a list of segments and hands it out piece by piece whenever
 * the link asks for bytes. The constructor lays out the part headers, the attachments and the
 * closing boundary; read() then walks the list once from front to back. The segment index and text
 * offset carry the position from one call to the next, so a body object serves one sending and
 * cannot be rewound.
 */
#include "EventBody.h"

#include <algorithm>
#include <cstring>

#include "clientsdk/Strings.h"
#include "clientsdk/cloud/Status.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::qvx::attachment::AttachmentReader;
using qvxCommon::utils::http2::HTTP2SendDataResult;

namespace {

// A blocking reader is asked with this much patience, so the link's
// thread never waits on it for long.
constexpr std::chrono::milliseconds kReadPatience{1};

std::string partHeader(const std::string& boundary, const std::string& name, const char* type,
                       const std::map<std::string, std::string>& extra, bool first) {
    // The line break before a boundary belongs to the boundary and ends the data of the previous
    // part, so the first part goes without it.
    std::string text = first ? "" : "\r\n";
    text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\nContent-Type: " + type +
            "\r\n";
    for (const auto& header : extra) text += header.first + ": " + header.second + "\r\n";
    return text + "\r\n";
}

}  // namespace

EventBody::EventBody(const std::string& json,
                     std::vector<std::shared_ptr<qvxCommon::qvx::MessageRequest::NamedReader>> readers)
        : m_boundary("ujo-" + qvxCommon::utils::uuidGeneration::generateUUID()), m_readers(std::move(readers)) {
    // Metadata makes one segment, each reader two (header, then data), and the closing boundary
    // one: two readers give 1 + 2 * 2 + 1 = 6 segments.
    m_segments.push_back({partHeader(m_boundary, METADATA_PART, "application/json; charset=UTF-8", {}, true) + json});
    for (size_t i = 0; i < m_readers.size(); ++i) {
        m_segments.push_back({partHeader(m_boundary, m_readers[i]->name, "application/octet-stream",
                                         m_readers[i]->headers, false)});
        m_segments.push_back({"", static_cast<int>(i)});
    }
    m_segments.push_back({"\r\n--" + m_boundary + "--\r\n"});
    m_sent.assign(m_readers.size(), 0);
}

std::string EventBody::contentType() const {
    return "multipart/form-data; boundary=" + m_boundary;
}

// Each call returns bytes of one segment at most. With 100 bytes of text left and a size of 64,
// the first call gives 64 bytes and the second 36; the third steps on to the next segment.
HTTP2SendDataResult EventBody::read(char* bytes, size_t size) {
    while (m_segment < m_segments.size()) {
        Segment& segment = m_segments[m_segment];
        if (segment.reader < 0) {
            if (m_offset < segment.text.size()) {
                const size_t count = std::min(size, segment.text.size() - m_offset);
                std::memcpy(bytes, segment.text.data() + m_offset, count);
                m_offset += count;
                return HTTP2SendDataResult::continueWith(count);
            }
            ++m_segment;
            m_offset = 0;
            continue;
        }
        const auto& named = m_readers[segment.reader];
        // A missing reader leaves a part with headers and no data, which keeps the multipart
        // structure whole.
        if (!named->reader) {
            ++m_segment;
            continue;
        }
        AttachmentReader::ReadStatus status = AttachmentReader::ReadStatus::OK;
        const size_t count = named->reader->read(bytes, size, &status, kReadPatience);
        // Bytes count before the status is looked at, so data that arrives together with CLOSED is
        // still sent; the end is then seen on a later call.
        if (count > 0) {
            m_sent[segment.reader] += count;
            return HTTP2SendDataResult::continueWith(count);
        }
        // No bytes but still open means the attachment is being written: the stream pauses and the
        // same segment is asked again later. Only CLOSED moves on; any status not listed aborts
        // the request.
        switch (status) {
            case AttachmentReader::ReadStatus::OK:
            case AttachmentReader::ReadStatus::OK_WOULDBLOCK:
            case AttachmentReader::ReadStatus::OK_TIMEDOUT:
            case AttachmentReader::ReadStatus::OK_OVERRUN_RESET:
                return HTTP2SendDataResult::pause();
            case AttachmentReader::ReadStatus::CLOSED:
                ++m_segment;
                continue;
            default:
                return HTTP2SendDataResult::abort();
        }
    }
    return HTTP2SendDataResult::complete();
}

}  // namespace acl
}  // namespace orlinClientSDK
