/* Text helpers, codecs, digests and identifiers of the SDK. */
#ifndef CLIENTSDK_STRINGS_H
#define CLIENTSDK_STRINGS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clientsdk_common_export.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace utils {
namespace string {

// A copy with ASCII letters in lower case; other bytes unchanged.
CLIENTSDK_EXPORT std::string stringToLowerCase(const std::string& text);
// Signed decimal text (leading blanks and a sign allowed, nothing after the
// digits) into `out`; false, with `out` untouched, otherwise or when it
// does not fit an int.
CLIENTSDK_EXPORT bool stringToInt(const std::string& text, int* out);

}  // namespace string

// Base64 with the URL-safe alphabet ("-" and "_"), without padding.
class CLIENTSDK_EXPORT Base64Url {
public:
    static std::string encode(const std::string& data);
    static std::string encode(const std::vector<uint8_t>& data);
    // False for characters outside the alphabet or an impossible length.
    static bool decode(const std::string& text, std::vector<uint8_t>* out);
};

namespace codecUtils {
// Lower-case hexadecimal, appended to `out`; false for a null output.
CLIENTSDK_EXPORT bool encodeHex(const std::vector<uint8_t>& bytes, std::string* out);
CLIENTSDK_EXPORT bool encodeHex(const std::vector<uint8_t>& bytes, std::string& out);
}  // namespace codecUtils

namespace uuidGeneration {
// A new random (version 4) UUID in its 36-character text form. Every call,
// in every process, draws fresh bytes from the kernel.
CLIENTSDK_EXPORT std::string generateUUID();
// Mixed into every identifier made afterwards (a device serial number).
CLIENTSDK_EXPORT void setSalt(const std::string& salt);
// Reports the entropy the platform has available, in bits; a low estimate
// is logged as a warning when an identifier is made.
CLIENTSDK_EXPORT void setEntropyReader(std::function<double()> reader);
}  // namespace uuidGeneration

}  // namespace utils
}  // namespace qvxCommon

namespace crypto {

enum class DigestType : int {
    MD5 = 2,
};

class CLIENTSDK_EXPORT DigestInterface {
public:
    virtual ~DigestInterface() = default;
    virtual bool process(const std::vector<uint8_t>& data) = 0;
    virtual bool process(const std::string& data) = 0;
    // Appends the digest to `out` and starts a new one.
    virtual bool finalize(std::vector<uint8_t>& out) = 0;
    virtual bool reset() = 0;
};

class CLIENTSDK_EXPORT CryptoFactoryInterface {
public:
    virtual ~CryptoFactoryInterface() = default;
    // A new digest owned by the caller, or none for an unknown type.
    virtual std::unique_ptr<DigestInterface> createDigest(DigestType type) = 0;
};

CLIENTSDK_EXPORT std::shared_ptr<CryptoFactoryInterface> createCryptoFactory();

}  // namespace crypto
}  // namespace orlinClientSDK

#endif
