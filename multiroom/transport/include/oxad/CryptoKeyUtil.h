// Stream keys and the crypto helpers of the audio transport: random key
// material, the control plane's RSA key and self-signed certificate, the
// elliptic-curve key and cipher list of the engine's TLS servers,
// certificate conversions and expiry, and the hexadecimal text of keys.
#ifndef OXAD_CRYPTOKEYUTIL_H
#define OXAD_CRYPTOKEYUTIL_H

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oxaengine_export.h"

namespace Oxad {

// One stream key: key bytes, initialisation-vector bytes and the key's
// index among the keys of a stream.
class OXA_EXPORT CryptoKeyData {
public:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

    CryptoKeyData() = default;
    CryptoKeyData(const std::vector<unsigned char> &key, const std::vector<unsigned char> &iv, unsigned index)
        : mKey(key), mIV(iv), mIndex(index) {}

    std::vector<unsigned char> key() const { return mKey; }
    std::vector<unsigned char> iv() const { return mIV; }
    // The same bytes without a copy, for the per-packet ciphers.
    const std::vector<unsigned char> &keyBytes() const { return mKey; }
    const std::vector<unsigned char> &ivBytes() const { return mIV; }
    uint32_t index() const { return mIndex; }
    bool operator==(const CryptoKeyData &other) const {
        return mKey == other.mKey && mIV == other.mIV && mIndex == other.mIndex;
    }

private:
    std::vector<unsigned char> mKey;
    std::vector<unsigned char> mIV;
    uint32_t mIndex = kNoIndex;
};

class OXA_EXPORT CryptoKeyUtil {
public:
    static constexpr int kStreamKeySize = 16;

    // A fresh 16-byte key and 16-byte IV with the given index.
    static CryptoKeyData newCryptoKeyData(unsigned index);
    // `size` random bytes; throws std::runtime_error
    // "randomNumberGenerationFailed" when no random source delivers.
    static std::vector<unsigned char> newSymmetricKey(int size);
    // A validated key on prime256v1; null on failure. The caller owns it.
    static EC_KEY *newECKey();
    // A 2048-bit RSA key (exponent 65537); null when it could not be made.
    static std::shared_ptr<EVP_PKEY> newRSAKey();
    // A self-signed certificate of the key for this speaker's address;
    // null when the certificate object cannot be allocated. Valid from a day
    // ago for 90 days with an accurate clock, else for 365 days from the
    // later of now and the build date.
    static std::shared_ptr<X509> newSelfSignedCert(std::shared_ptr<EVP_PKEY> key, const std::string &address,
                                                   bool systemClockAccurate);
    // The certificate as PEM text; empty for a null certificate or on
    // failure (logged).
    static std::string x509ToPEMString(std::shared_ptr<X509> certificate);
    // The certificate of PEM text; null for empty or undecodable text.
    static std::shared_ptr<X509> PEMStringToX509(const std::string &pem);
    // "0x" and the serial number in lower-case hexadecimal, as the device's
    // signed 32-bit long; "0x0" (logged) for a null certificate.
    static std::string x509GetSerialNumber(X509 *certificate);
    static std::string x509GetSerialNumber(std::shared_ptr<X509> certificate);
    // Two upper-case hexadecimal digits per byte.
    static std::string keyToHex(const std::vector<unsigned char> &key);
    // The bytes of hexadecimal text (either case); throws the decoder's
    // exception for an odd length or a character that is not a digit.
    static std::vector<unsigned char> hexToKey(const std::string &hex);
    // True when the certificate ends within five days, has ended, is null
    // or has a not-after time that is not a UTC time.
    static bool checkCertExpired(std::shared_ptr<X509> certificate);
    // The TLS cipher list of the engine's servers.
    static std::string supportedCiphers();
    // Logs the oldest pending OpenSSL error of this thread.
    static void logOpenSSLError(const char *context, const char *function);
    static void logOpenSSLError(const char *context);

    // The date the certificates take as the earliest plausible time.
    static const char *const kBuildDate;
};

}  // namespace Oxad

#endif
