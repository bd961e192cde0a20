// What the stack reads itself of a received session description: the
// session name, SDES crypto lines and DTLS fingerprints (libre decodes the
// rest).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdpattr.h"

namespace {

// Matches the prefix at the start of the line, case included, and leaves `value` alone on a
// mismatch: "a=crypto:1 X" with "a=crypto:" gives "1 X".
bool takeValue(const std::string &line, const char *prefix, std::string &value) {
    std::string p(prefix);
    // A line shorter than the prefix compares unequal here and does not throw, so empty lines need
    // no check.
    if (line.compare(0, p.size(), p) != 0) return false;
    value = line.substr(p.size());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string sdp(reinterpret_cast<const char *>(data), size);
    pjsipx::sdpSessionName(sdp);
    size_t at = 0;
    while (at < sdp.size()) {
        size_t end = sdp.find('\n', at);
        // A last line without a newline runs to the end; `at` then becomes size + 1, which ends
        // the loop.
        if (end == std::string::npos) end = sdp.size();
        std::string line = sdp.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        std::string value;
        if (takeValue(line, "a=crypto:", value)) {
            pjsipx::CryptoAttr crypto;
            // What parses must print back as a line that parses the same.
            if (pjsipx::parseCrypto(value, crypto)) {
                pjsipx::CryptoAttr again;
                // The `||` order matters: `again` is compared only once the printed line has
                // parsed.
                if (!pjsipx::parseCrypto(pjsipx::formatCrypto(crypto), again) || again.keySalt != crypto.keySalt ||
                    again.suite != crypto.suite || again.tag != crypto.tag) {
                    __builtin_trap();
                }
            }
        } else if (takeValue(line, "a=fingerprint:", value)) {
            std::string hash;
            std::vector<uint8_t> digest;
            if (pjsipx::parseFingerprint(value, hash, digest)) {
                std::string hash2;
                std::vector<uint8_t> digest2;
                // The digest bytes decide the round trip; `hash2` is filled but not compared.
                if (!pjsipx::parseFingerprint(pjsipx::formatFingerprint(hash, digest.data(), digest.size()), hash2,
                                              digest2) ||
                    digest2 != digest) {
                    __builtin_trap();
                }
            }
        }
    }
    std::vector<uint8_t> decoded;
    // Decodes the whole input, so base64 is exercised without needing an attribute prefix.
    pjsipx::base64Decode(sdp, decoded);
    return 0;
}
