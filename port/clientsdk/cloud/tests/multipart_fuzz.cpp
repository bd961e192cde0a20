// The multipart reader on arbitrary bytes fed in pieces the input chooses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "clientsdk/cloud/Multipart.h"

// Turns each input into a piece size, a boundary and a body, feeds the body to the reader,
// finishes it, and then parses the same bytes as a content type. The callbacks only add to a local
// total, so a run fails by crashing or by a sanitizer's report, not by its result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The range is 1 to 64, so the feed loop always advances: a first byte of 200 gives 1 + 8 = 9.
    const size_t piece = 1 + data[0] % 64;
    const std::string boundary = data[1] % 2 ? "b" : "boundary-1";
    size_t total = 0;
    orlinClientSDK::acl::MultipartReader::Callbacks callbacks;
    callbacks.onPartBegin = [&](const orlinClientSDK::acl::MultipartReader::Headers& headers) { total += headers.size(); };
    callbacks.onPartData = [&](const char*, size_t n) { total += n; };
    callbacks.onPartEnd = [&] { ++total; };
    callbacks.onMalformed = [&](const std::string&, const std::string& text) { total += text.size(); };
    orlinClientSDK::acl::MultipartReader reader(boundary, callbacks);
    const char* bytes = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;
    for (size_t at = 0; at < length; at += piece) reader.feed(bytes + at, std::min(piece, length - at));
    reader.finish();
    orlinClientSDK::acl::MultipartReader::boundaryFromContentType(std::string(bytes, length));
    return total > 0 ? 0 : 0;
}
