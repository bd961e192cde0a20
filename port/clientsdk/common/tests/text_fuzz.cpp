// Texts that come from outside: ISO 8601 times, Base64Url, MAC addresses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clientsdk/Strings.h"
#include "clientsdk/TimingUtils.h"
#include "clientsdk/Values.h"

using namespace orlinClientSDK::qvxCommon::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int64_t seconds = 0;
    timing::TimeUtils::convert8601TimeStringToUnix(text, &seconds);
    timing::TimePoint point;
    point.setTime_ISO_8601(text);
    std::vector<uint8_t> bytes;
    // Encoding the decoded bytes must never give more characters than were read: 4 characters hold
    // 3 bytes, which encode to 4 again. A longer result traps, which the fuzzer reports as a
    // crash; the other calls only have to return.
    if (Base64Url::decode(text, &bytes) && Base64Url::encode(bytes).size() > text.size()) __builtin_trap();
    MacAddressString::create(text);
    int number = 0;
    string::stringToInt(text, &number);
    return 0;
}
