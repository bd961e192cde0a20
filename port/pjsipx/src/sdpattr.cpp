/*
 * Parses and writes the SDP attribute values for SRTP keys and certificate fingerprints, and reads
 * a session name out of SDP text. The parsers cap the input length and return false on the first
 * thing that does not fit, and parseCrypto() checks the decoded key against the size its suite
 * needs. The base64 and hex helpers serve both directions, so formatted values use the form the
 * parsers read.
 */
#include "sdpattr.h"

#include <cctype>
#include <cstdio>

#include "util.h"

namespace pjsipx {

namespace {

constexpr size_t kMaxAttr = 512;

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// keySaltBytes is the length of master key and salt together: 16 + 14 = 30 for the 128-bit suites
// and 32 + 14 = 46 for the 256-bit ones. It is left alone for an unknown suite.
bool cryptoSuiteKnown(const std::string &suite, size_t &keySaltBytes) {
    if (suite == "AES_CM_128_HMAC_SHA1_80" || suite == "AES_CM_128_HMAC_SHA1_32") {
        keySaltBytes = 30;
        return true;
    }
    if (suite == "AES_256_CM_HMAC_SHA1_80" || suite == "AES_256_CM_HMAC_SHA1_32") {
        keySaltBytes = 46;
        return true;
    }
    return false;
}

// Each group of three bytes gives four characters: 30 bytes give 40 without padding, while 46 give
// 64 ending in "==".
std::string base64Encode(const uint8_t *data, size_t size) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size) v |= data[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < size ? table[(v >> 6) & 63] : '=';
        out += i + 2 < size ? table[v & 63] : '=';
    }
    return out;
}

bool base64Decode(const std::string &text, std::vector<uint8_t> &out) {
    out.clear();
    if (text.size() % 4 != 0 || text.size() > kMaxAttr) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            if (c == '=') {
                // Padding only at the very end, at most two.
                if (i + 4 != text.size() || j < 2) return false;
                ++pad;
                v[j] = 0;
                continue;
            }
            // A character after padding is refused, so "QQ=Q" fails.
            if (pad) return false;
            v[j] = base64Value(c);
            if (v[j] < 0) return false;
        }
        // "QQ==" gives the values 16, 16, 0, 0 and the word 0x410000; with two pads only its top
        // byte, 0x41, is stored.
        uint32_t word = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(uint8_t(word >> 16));
        if (pad < 2) out.push_back(uint8_t(word >> 8));
        if (pad < 1) out.push_back(uint8_t(word));
    }
    return true;
}

bool parseCrypto(const std::string &value, CryptoAttr &out) {
    if (value.size() > kMaxAttr) return false;
    size_t sp1 = value.find(' ');
    // At most nine digits are allowed in the tag, so std::stoul() below cannot overflow and the
    // value fits an unsigned.
    if (sp1 == std::string::npos || sp1 == 0 || sp1 > 9) return false;
    std::string tag = value.substr(0, sp1);
    for (char c : tag) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    size_t sp2 = value.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return false;
    std::string suite = value.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t need = 0;
    if (!cryptoSuiteKnown(suite, need)) return false;
    std::string params = value.substr(sp2 + 1);
    // The first key parameter; further keys (rare) are not used.
    std::string key = params.substr(0, params.find_first_of(" ;"));
    if (!startsWith(key, "inline:")) return false;
    key = key.substr(7);
    // Whatever follows the first bar, such as a key lifetime, is dropped before decoding.
    key = key.substr(0, key.find('|'));
    std::vector<uint8_t> bytes;
    if (!base64Decode(key, bytes) || bytes.size() != need) return false;
    // out is written only once every check has passed, so a failed parse leaves it as it was.
    out.tag = unsigned(std::stoul(tag));
    out.suite = suite;
    out.keySalt = bytes;
    return true;
}

std::string formatCrypto(const CryptoAttr &crypto) {
    return std::to_string(crypto.tag) + " " + crypto.suite + " inline:" +
           base64Encode(crypto.keySalt.data(), crypto.keySalt.size());
}

// hash and digest can be changed even when this returns false, so they are valid only after true.
bool parseFingerprint(const std::string &value, std::string &hash, std::vector<uint8_t> &digest) {
    if (value.size() > kMaxAttr) return false;
    std::string text = trim(value);
    size_t sp = text.find(' ');
    if (sp == std::string::npos) return false;
    hash = lowerCase(text.substr(0, sp));
    size_t want = hash == "sha-256" ? 32 : hash == "sha-1" ? 20 : 0;
    if (!want) return false;
    std::string hex = trim(text.substr(sp + 1));
    digest.clear();
    size_t at = 0;
    while (at < hex.size()) {
        if (at + 2 > hex.size()) return false;
        int hi = hexValue(hex[at]), lo = hexValue(hex[at + 1]);
        if (hi < 0 || lo < 0) return false;
        digest.push_back(uint8_t(hi << 4 | lo));
        at += 2;
        // A colon must stand between bytes and may not end the text: "AB:CD" gives two bytes,
        // while "ABCD" and "AB:" fail.
        if (at < hex.size()) {
            if (hex[at] != ':') return false;
            ++at;
            if (at == hex.size()) return false;
        }
    }
    return digest.size() == want;
}

std::string formatFingerprint(const std::string &hash, const uint8_t *digest, size_t size) {
    std::string out = hash + " ";
    // Room for a colon, two hex digits and the terminator.
    char byte[4];
    for (size_t i = 0; i < size; ++i) {
        snprintf(byte, sizeof byte, i ? ":%02X" : "%02X", digest[i]);
        out += byte;
    }
    return out;
}

std::string sdpSessionName(const std::string &sdp) {
    // The name line counts only at the start of the text or right after a newline, so "s=" inside
    // another line is not matched.
    size_t at = sdp.compare(0, 2, "s=") == 0 ? 0 : sdp.find("\ns=");
    if (at == std::string::npos) return "";
    at += at == 0 ? 2 : 3;
    size_t end = sdp.find_first_of("\r\n", at);
    return sdp.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace pjsipx
