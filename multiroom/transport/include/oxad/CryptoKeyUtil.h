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
};

}  // namespace Oxad

#endif
