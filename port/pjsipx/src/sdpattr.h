// SDP attributes this stack reads itself: SDES keys (RFC 4568), DTLS
// fingerprints (RFC 8122) and setup roles (RFC 4145), the session name.
#ifndef PJSIPX_SDPATTR_H
#define PJSIPX_SDPATTR_H

#include <cstdint>
#include <string>
#include <vector>

namespace pjsipx {

struct CryptoAttr {
    unsigned tag = 0;
    std::string suite;            // "AES_CM_128_HMAC_SHA1_80", ...
    std::vector<uint8_t> keySalt;  // master key then master salt
};

// The suites this stack keys: their names and key+salt lengths.
bool cryptoSuiteKnown(const std::string &suite, size_t &keySaltBytes);

// "<tag> <suite> inline:<base64 key||salt>[|lifetime][|mki:len] [params]".
// False for anything else, an unknown suite, or a key of the wrong length.
bool parseCrypto(const std::string &value, CryptoAttr &out);
std::string formatCrypto(const CryptoAttr &crypto);

// "<hash> XX:XX:..." (hash "sha-256" or "sha-1"); false otherwise.
bool parseFingerprint(const std::string &value, std::string &hash, std::vector<uint8_t> &digest);
std::string formatFingerprint(const std::string &hash, const uint8_t *digest, size_t size);

// The text of the "s=" line of a session description ("" without one).
std::string sdpSessionName(const std::string &sdp);

std::string base64Encode(const uint8_t *data, size_t size);
bool base64Decode(const std::string &text, std::vector<uint8_t> &out);

}  // namespace pjsipx

#endif
