#include "media/common/FileDateUtil.h"
#include "media/common/Logger.h"

namespace Media {
namespace Common {

namespace {
const char *const kTag = "Base64";
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr unsigned char kNotInAlphabet = 255;
}  // namespace

void Base64::a3ToA4(const unsigned char *in, unsigned char *out) {
    out[0] = static_cast<unsigned char>(in[0] >> 2);
    out[1] = static_cast<unsigned char>(((in[0] & 3) << 4) | (in[1] >> 4));
    out[2] = static_cast<unsigned char>(((in[1] & 15) << 2) | (in[2] >> 6));
    out[3] = static_cast<unsigned char>(in[2] & 63);
}

void Base64::a4ToA3(const unsigned char *in, unsigned char *out) {
    out[0] = static_cast<unsigned char>((in[0] << 2) | ((in[1] >> 4) & 3));
    out[1] = static_cast<unsigned char>((in[1] << 4) | ((in[2] >> 2) & 15));
    out[2] = static_cast<unsigned char>((in[2] << 6) + in[3]);
}

unsigned char Base64::b64Lookup(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0' + 52);
    if (c == '+') return 62;
    if (c == '/') return 63;
    return kNotInAlphabet;
}

int Base64::encodedLength(const std::string &text) { return static_cast<int>(4 * ((text.size() + 2) / 3)); }

int Base64::decodedLength(const std::string &text) {
    int pads = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == kPad; ++it) ++pads;
    return static_cast<int>(6 * text.size() / 8) - pads;
}

bool Base64::encode(const std::string &input, std::string *output) {
    if (!output || input.empty()) {
        log(LOG_ERROR, LogEntry(kTag, "encode").addText("Invalid parameters"));
        return false;
    }
    output->assign(static_cast<size_t>(encodedLength(input)), '\0');
    size_t written = 0;
    unsigned char in[3];
    unsigned char out[4];
    size_t i = 0;
    for (; i + 3 <= input.size(); i += 3) {
        for (int k = 0; k < 3; ++k) in[k] = static_cast<unsigned char>(input[i + k]);
        a3ToA4(in, out);
        for (int k = 0; k < 4; ++k) (*output)[written++] = kAlphabet[out[k]];
    }
    const size_t rest = input.size() - i;
    if (rest > 0) {
        in[0] = in[1] = in[2] = 0;
        for (size_t k = 0; k < rest; ++k) in[k] = static_cast<unsigned char>(input[i + k]);
        a3ToA4(in, out);
        for (size_t k = 0; k < rest + 1; ++k) (*output)[written++] = kAlphabet[out[k]];
        for (size_t k = rest; k < 3; ++k) (*output)[written++] = kPad;
    }
    return written == output->size();
}

bool Base64::decode(const std::string &input, std::string *output) {
    if (!output || input.empty()) {
        log(LOG_ERROR, LogEntry(kTag, "decode").addText("Invalid parameters"));
        return false;
    }
    const int length = decodedLength(input);
    if (length < 0) {
        output->clear();
        return false;
    }
    output->assign(static_cast<size_t>(length), '\0');
    size_t stored = 0;
    unsigned char group[4];
    unsigned char bytes[3];
    int collected = 0;
    auto store = [&](int count) {
        for (int k = 0; k < 4; ++k) group[k] = k < collected ? b64Lookup(group[k]) : 0;
        a4ToA3(group, bytes);
        for (int k = 0; k < count; ++k) {
            if (stored >= static_cast<size_t>(length)) return false;
            (*output)[stored++] = static_cast<char>(bytes[k]);
        }
        return true;
    };
    for (unsigned char c : input) {
        if (c == kPad) break;
        group[collected++] = c;
        if (collected == 4) {
            if (!store(3)) return false;
            collected = 0;
        }
    }
    if (collected >= 2 && !store(collected - 1)) return false;
    return stored == static_cast<size_t>(length);
}

}  // namespace Common
}  // namespace Media
