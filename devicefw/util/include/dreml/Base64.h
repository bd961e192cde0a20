/* Base64 of RFC 4648 (standard alphabet, "=" padding) in two forms: an
 * object form over texts of bytes, lenient when decoding (unpadded input
 * taken), and a plain form over zero-terminated texts that checks its
 * input strictly. */
#ifndef DREML_BASE64_H
#define DREML_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "dremlutil_export.h"

namespace devicefw {
namespace dreml {

class DREMLUTIL_EXPORT Base64 {
public:
    // False for a null output or an empty input (output untouched).
    static bool encode(const std::string& input, std::string* output);
    static size_t encodedLength(const std::string& input);
    // False for a null output or an empty input; true when as many bytes
    // came out as decodedLength promises.
    static bool decode(const std::string& input, std::string* output);
    static size_t decodedLength(const std::string& input);
    // The 6-bit value of an alphabet character; 255 for any other.
    static uint8_t b64Lookup(char ch);
    static void a3ToA4(const uint8_t* three, uint8_t* four);
    static void a4ToA3(const uint8_t* four, uint8_t* three);
};

// The plain form.
DREMLUTIL_EXPORT size_t base64DecodedSize(const char* text);
// Fills the decoding table; before the first base64Decode.
DREMLUTIL_EXPORT void initBase64Decoder();
DREMLUTIL_EXPORT void base64GenerateDecodeTable();
DREMLUTIL_EXPORT bool base64IsValidChar(char ch);
// 0 on success, 1 on failure (null arguments, a buffer too small, a length
// that is no multiple of 4, a character outside the alphabet).
DREMLUTIL_EXPORT int base64Decode(const char* text, uint8_t* buffer, size_t bufferLength);

}  // namespace dreml
}  // namespace devicefw

#endif
