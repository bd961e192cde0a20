// Stream keys and crypto helpers of the audio transport.
#ifndef OXAD_CRYPTOKEYUTIL_H
#define OXAD_CRYPTOKEYUTIL_H

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT CryptoKeyUtil {
public:
    // The certificate as PEM text; empty for a null certificate or on
    // failure (logged).
    static std::string x509ToPEMString(std::shared_ptr<X509> certificate);
    // "0x" and the serial number in lower-case hexadecimal, as the device's
    // signed 32-bit long; "0x0" (logged) for a null certificate.
    static std::string x509GetSerialNumber(X509 *certificate);
    static std::string x509GetSerialNumber(std::shared_ptr<X509> certificate);
};

}  // namespace Oxad

#endif
