// Response header lines, content types and ICY metadata texts from servers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/network/HttpHeaderUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace Media::Network::HttpHeaderUtil;
    const std::string text(reinterpret_cast<const char *>(data), size);
    GenericHeader header;
    if (parseHeader(text, header)) {
        // Overrides whatever type was parsed, so the content type parser runs on each header that
        // parses, whatever its name.
        header.type = HEADER_CONTENT_TYPE;
        ContentTypeHeader contentType;
        parseContentType(header, contentType);
        isValidHeader(header);
    }
    // These run outside the condition, so text that is no valid header still reaches them.
    parseIcyMetadata(text);
    splitByNonEscapedDelimiter(text, ';', 2);
    hasRangeRequestHeader({text});
    return 0;
}
