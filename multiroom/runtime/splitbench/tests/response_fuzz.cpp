// Experiment service answers are outside input: header bytes and bodies of
// any shape must be read without fault.
#include <cstdint>
#include <string>

#include "oxad/splitbench/ServiceProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    OxadSplitbench::HttpResponse response;
    // The first line stands for the header block, the rest for the body.
    const size_t split = input.find('\n');
    std::string headers = input.substr(0, split == std::string::npos ? input.size() : split + 1);
    if (!headers.empty()) OxadSplitbench::HttpClient::headersToMap(&headers[0], 1, headers.size(), &response);
    response.mBody = split == std::string::npos ? input : input.substr(split + 1);
    OxadSplitbench::TreatmentMap assignments;
    OxadSplitbench::ServiceResponse(response).extractSplitbenchsTreatments(&assignments);
    response.mHeaders["Cache-Control"] = headers;
    OxadSplitbench::ServiceResponse(response).extractSuggestedTTLSeconds();
    return 0;
}
