#include "dreml/Base64.h"

#include <algorithm>
#include <cstring>

namespace devicefw {
namespace dreml {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr uint8_t kNotInAlphabet = 255;
constexpr int kTableFirst = '+';
constexpr int kTableSize = 80;  // '+' to 'z'

// Indexed by character code minus '+'; -1 outside the alphabet. Filled
// at load time too, so a caller that forgets initBase64Decoder is safe.
int32_t inverseFromBase64[kTableSize];
[[maybe_unused]] const bool kTableFilled = (initBase64Decoder(), true);

size_t trailingPads(const char* text, size_t length) {
    size_t pads = 0;
    while (pads < length && text[length - 1 - pads] == kPad) {
        ++pads;
    }
    return pads;
}

}  // namespace

bool Base64::encode(const std::string& input, std::string* output) {
    if (output == nullptr || input.empty()) {
        return false;
    }
    std::string text;
    text.reserve(encodedLength(input));
    uint8_t three[3];
    uint8_t four[4];
    for (size_t at = 0; at < input.size(); at += 3) {
        const size_t taken = std::min<size_t>(3, input.size() - at);
        std::memset(three, 0, sizeof(three));
        std::memcpy(three, input.data() + at, taken);
        a3ToA4(three, four);
        for (size_t i = 0; i < 4; ++i) {
            text += i <= taken ? kAlphabet[four[i]] : kPad;
        }
    }
    *output = std::move(text);
    return true;
}

size_t Base64::encodedLength(const std::string& input) {
    return 4 * ((input.size() + 2) / 3);
}

bool Base64::decode(const std::string& input, std::string* output) {
    if (output == nullptr || input.empty()) {
        return false;
    }
    const size_t expected = decodedLength(input);
    std::string bytes;
    uint8_t four[4];
    uint8_t three[3];
    size_t inGroup = 0;
    for (const char ch : input) {
        if (ch == kPad) {
            break;
        }
        four[inGroup++] = b64Lookup(ch);  // outside the alphabet: mixed in as it is
        if (inGroup == 4) {
            a4ToA3(four, three);
            bytes.append(reinterpret_cast<const char*>(three), 3);
            inGroup = 0;
        }
    }
    if (inGroup > 1) {
        std::memset(four + inGroup, 0, 4 - inGroup);
        a4ToA3(four, three);
        bytes.append(reinterpret_cast<const char*>(three), inGroup - 1);
    }
    const bool whole = bytes.size() == expected;
    bytes.resize(expected);
    *output = std::move(bytes);
    return whole;
}

size_t Base64::decodedLength(const std::string& input) {
    const size_t bytes = input.size() * 6 / 8;
    const size_t pads = trailingPads(input.data(), input.size());
    return pads > bytes ? 0 : bytes - pads;
}

uint8_t Base64::b64Lookup(char ch) {
    if (ch >= 'A' && ch <= 'Z') return static_cast<uint8_t>(ch - 'A');
    if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 'a' + 26);
    if (ch >= '0' && ch <= '9') return static_cast<uint8_t>(ch - '0' + 52);
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return kNotInAlphabet;
}

void Base64::a3ToA4(const uint8_t* three, uint8_t* four) {
    four[0] = static_cast<uint8_t>((three[0] & 0xfc) >> 2);
    four[1] = static_cast<uint8_t>(((three[0] & 0x03) << 4) + ((three[1] & 0xf0) >> 4));
    four[2] = static_cast<uint8_t>(((three[1] & 0x0f) << 2) + ((three[2] & 0xc0) >> 6));
    four[3] = static_cast<uint8_t>(three[2] & 0x3f);
}

void Base64::a4ToA3(const uint8_t* four, uint8_t* three) {
    three[0] = static_cast<uint8_t>((four[0] << 2) + ((four[1] & 0x30) >> 4));
    three[1] = static_cast<uint8_t>(((four[1] & 0x0f) << 4) + ((four[2] & 0x3c) >> 2));
    three[2] = static_cast<uint8_t>(((four[2] & 0x03) << 6) + four[3]);
}

size_t base64DecodedSize(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(text);
    const size_t bytes = length / 4 * 3;
    const size_t pads = trailingPads(text, length);
    return pads > bytes ? 0 : bytes - pads;
}

void initBase64Decoder() {
    for (int32_t& entry : inverseFromBase64) {
        entry = -1;
    }
    for (int value = 0; kAlphabet[value] != '\0'; ++value) {
        inverseFromBase64[kAlphabet[value] - kTableFirst] = value;
    }
}

void base64GenerateDecodeTable() {
    initBase64Decoder();
}

bool base64IsValidChar(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
           ch == '/' || ch == kPad;
}

int base64Decode(const char* text, uint8_t* buffer, size_t bufferLength) {
    constexpr int kFailure = 1;
    if (text == nullptr || buffer == nullptr || bufferLength < base64DecodedSize(text)) {
        return kFailure;
    }
    const size_t length = std::strlen(text);
    if (length % 4 != 0) {
        return kFailure;
    }
    for (size_t i = 0; i < length; ++i) {
        if (!base64IsValidChar(text[i])) {
            return kFailure;
        }
    }
    const auto value = [](char ch) -> uint32_t {
        return ch == kPad ? 0 : static_cast<uint32_t>(inverseFromBase64[ch - kTableFirst]) & 0x3f;
    };
    for (size_t group = 0; group < length; group += 4) {
        const char* chars = text + group;
        const uint32_t bits = value(chars[0]) << 18 | value(chars[1]) << 12 | value(chars[2]) << 6 | value(chars[3]);
        const size_t at = group / 4 * 3;
        // Only within the buffer: pads early in a group ("====") would
        // otherwise write past the size they promised.
        const auto put = [&](size_t index, uint32_t byte) {
            if (index < bufferLength) {
                buffer[index] = static_cast<uint8_t>(byte);
            }
        };
        put(at, bits >> 16);
        if (chars[2] != kPad) {
            put(at + 1, bits >> 8);
        }
        if (chars[3] != kPad) {
            put(at + 2, bits);
        }
    }
    return 0;
}

}  // namespace dreml
}  // namespace devicefw
