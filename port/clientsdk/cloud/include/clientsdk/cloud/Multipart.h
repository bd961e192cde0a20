/* Multipart bodies as the cloud sends them (the downchannel and event
 * answers): parts separated by "--boundary" lines, each with header lines
 * and a body. The reader takes the bytes as they arrive and hands out each
 * part's headers, then its body in pieces, then its end; a part it cannot
 * frame is handed out whole as malformed (up to a limit), and reading goes
 * on at the next boundary. */
#ifndef CLIENTSDK_CLOUD_MULTIPART_H
#define CLIENTSDK_CLOUD_MULTIPART_H

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "clientsdk_cloud_export.h"

namespace orlinClientSDK {
namespace acl {

class CLIENTSDK_CLOUD_EXPORT MultipartReader {
public:
    // Header names lower-cased, values trimmed.
    using Headers = std::map<std::string, std::string>;
    struct Callbacks {
        std::function<void(const Headers& headers)> onPartBegin;
        std::function<void(const char* bytes, size_t size)> onPartData;
        std::function<void()> onPartEnd;
        // `text`: the bytes that could not be framed (at most
        // MAX_MALFORMED_TEXT of them).
        std::function<void(const std::string& reason, const std::string& text)> onMalformed;
    };
    static constexpr size_t MAX_HEADERS_SIZE = 8192;
    static constexpr size_t MAX_MALFORMED_TEXT = 65536;

    MultipartReader(const std::string& boundary, Callbacks callbacks);
    void feed(const char* bytes, size_t size);
    // The body ended: a part still open is malformed.
    void finish();
    size_t partsSeen() const { return m_parts; }

    // The boundary parameter of a multipart Content-Type value ("" when
    // there is none); quotes are removed.
    static std::string boundaryFromContentType(const std::string& contentType);

private:
    enum class State { PREAMBLE, DELIMITER_TAIL, HEADERS, BODY, EPILOGUE };
    // One step on the buffer; false when more bytes are needed.
    bool step();
    bool stepPreamble();
    bool stepDelimiterTail();
    bool stepHeaders();
    bool stepBody();
    void malformed(const char* reason, const std::string& text);

    const std::string m_delimiter;  // "\r\n--" + boundary
    Callbacks m_callbacks;
    State m_state = State::PREAMBLE;
    std::string m_buffer;
    std::string m_preamble;  // kept (bounded) for a body with no parts
    size_t m_parts = 0;
    size_t m_delimiters = 0;
    size_t m_received = 0;
    size_t m_injected = 2;  // the line end put in front of the body
};

}  // namespace acl
}  // namespace orlinClientSDK

#endif
