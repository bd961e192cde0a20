// Parsing of HTTP response header lines, content types and ICY in-band
// metadata, and building of request header lines.
#ifndef MEDIA_NETWORK_HTTP_HEADER_UTIL_H
#define MEDIA_NETWORK_HTTP_HEADER_UTIL_H

#include <map>
#include <string>
#include <vector>

#include "lyrant_media_export.h"

namespace Media {
namespace Network {

namespace HttpHeaderUtil {

enum HeaderType : int { HEADER_CONTENT_TYPE = 0, HEADER_OTHER = 1 };

struct GenericHeader {
    std::string name;
    std::string value;
    // Set explicitly because 0 is HEADER_CONTENT_TYPE: a merely zeroed header would pass for a
    // content type.
    HeaderType type = HEADER_OTHER;
};

struct ContentTypeHeader {
    std::string type;
    std::string subtype;
    std::vector<std::string> parameters;
};

using IcyMetadata = std::map<std::string, std::string>;

// The output counts only when this returns true. AudioDownloader's header callback asks for that
// and for isValidHeader() before it stores a name and value.
LYRANT_MEDIA_EXPORT bool parseHeader(const std::string &line, GenericHeader &header);
// Works on the output of parseHeader(), so the line has to be split into name and value first.
LYRANT_MEDIA_EXPORT bool parseContentType(const GenericHeader &header, ContentTypeHeader &result);
LYRANT_MEDIA_EXPORT bool isValidHeader(const GenericHeader &header);
// Turns a map of names and values into a list, the form in which DownloadManager::download() takes
// its request headers.
LYRANT_MEDIA_EXPORT std::vector<std::string> getHeadersFromConfig(const std::map<std::string, std::string> &headers);
LYRANT_MEDIA_EXPORT bool hasRangeRequestHeader(const std::vector<std::string> &headers);
LYRANT_MEDIA_EXPORT bool isIcyHeader(const std::string &name);
LYRANT_MEDIA_EXPORT bool isIcyMetaIntHeader(const std::string &name);
LYRANT_MEDIA_EXPORT std::vector<std::string> splitByNonEscapedDelimiter(const std::string &text, char delimiter,
                                                                       unsigned maxParts);
LYRANT_MEDIA_EXPORT IcyMetadata parseIcyMetadata(const std::string &metadata);
// Changes the map it is given, so a caller that needs the untouched metadata must copy it first.
LYRANT_MEDIA_EXPORT void duplicateStreamTitleToTitle(IcyMetadata &metadata);

}  // namespace HttpHeaderUtil

using HttpHeaderUtil::ContentTypeHeader;
using HttpHeaderUtil::GenericHeader;

}  // namespace Network
}  // namespace Media

#endif
