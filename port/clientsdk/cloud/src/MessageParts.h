/* The body of an answer from the cloud, turned into messages: each JSON
 * part goes to the consumer, each part with a Content-ID to the attachment
 * writer of (context id, content id); what cannot be framed goes to the
 * consumer as it came (whoever parses it reports it). A body that is not
 * multipart goes to the consumer whole. */
#ifndef CLIENTSDK_CLOUD_MESSAGE_PARTS_H
#define CLIENTSDK_CLOUD_MESSAGE_PARTS_H

#include <memory>
#include <string>

#include "clientsdk/cloud/Multipart.h"
#include "clientsdk/cloud/Transport.h"

namespace orlinClientSDK {
namespace acl {

class MessageParts {
public:
    static constexpr size_t MAX_MESSAGE_SIZE = 1 << 20;

    MessageParts(std::string contextId, std::shared_ptr<MessageConsumerInterface> consumer,
                 std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> attachmentManager);
    // From the answer's Content-Type.
    void setContentType(const std::string& contentType);
    void feed(const char* bytes, size_t size);
    void finish();

private:
    enum class Part { NONE, JSON, ATTACHMENT, IGNORED };
    void onPartBegin(const MultipartReader::Headers& headers);
    void onPartData(const char* bytes, size_t size);
    void onPartEnd();
    void onMalformed(const std::string& reason, const std::string& text);
    void deliver(const std::string& message);

    const std::string m_contextId;
    std::shared_ptr<MessageConsumerInterface> m_consumer;
    std::shared_ptr<qvxCommon::qvx::attachment::AttachmentManagerInterface> m_attachmentManager;
    std::unique_ptr<MultipartReader> m_reader;
    Part m_part = Part::NONE;
    std::string m_text;  // a JSON part, or a body that is not multipart
    bool m_tooLong = false;
    std::unique_ptr<qvxCommon::qvx::attachment::AttachmentWriter> m_writer;
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
