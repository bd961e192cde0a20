// Any bytes as JSON, as both Base64 forms and as decimal numbers: nothing
// crashes, a parsed document writes out again and reads back, and what the
// object form decodes it encodes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dreml/Base64.h"
#include "dreml/JSONUtil.h"
#include "dreml/StringUtils.h"
#include "ujo_log.h"

namespace {

void check(bool condition) {
    if (!condition) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace devicefw::dreml;
    static const bool quiet = (ujoLog_setLevel(UJO_LOG_ERROR + 1), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);

    rapidjson::Document document;
    if (JSONUtil::parseIntoDoc(document, text.c_str())) {
        const std::string written = JSONUtil::getStringForJSON(document);
        if (!document.IsNull()) {
            // What is written reads again (numbers may round on the way:
            // RapidJSON reads long numbers as doubles of limited precision).
            rapidjson::Document again;
            check(JSONUtil::parseIntoDoc(again, written.c_str()));
            check(again.GetType() == document.GetType());
        }
    }

    std::string bytes;
    if (Base64::decode(text, &bytes) && !bytes.empty()) {
        std::string encoded;
        check(Base64::encode(bytes, &encoded));
        std::string decoded;
        check(Base64::decode(encoded, &decoded) && decoded == bytes);
    }
    initBase64Decoder();
    std::vector<uint8_t> buffer(base64DecodedSize(text.c_str()) + 1);
    base64Decode(text.c_str(), buffer.data(), buffer.size() - 1);

    int64_t number = 0;
    if (StringUtils::stringToInt64(text.c_str(), &number)) {
        int64_t again = 0;
        check(StringUtils::stringToInt64(std::to_string(number), &again) && again == number);
    }
    StringUtils::split(text, ':', 3);
    StringUtils::split(text, std::string("::"));
    return 0;
}
