/*
 * Secrets at rest under a key bound to the device, as the platform's
 * secure storage keeps them: AES-256-GCM with a fresh nonce per value.
 * The key is 32 random bytes made once in a file readable by its owner
 * alone, port::path("/data/securestore/dreml.key"). A sealed value is text:
 * the marker "sealed1:" and the Base64 of nonce, ciphertext and tag; a
 * value without the marker was stored before sealing and is given back as
 * it is.
 */
#ifndef PORT_DREML_SECRETSEALER_H
#define PORT_DREML_SECRETSEALER_H

#include <string>

#include "dremltypes_export.h"

namespace port {
namespace dreml {

class DREMLTYPES_EXPORT SecretSealer {
public:
    // False when the device key cannot be read or made.
    static bool seal(const std::string& plain, std::string& sealed);
    // False for a sealed value that does not open (another key, altered).
    static bool unseal(const std::string& stored, std::string& plain);
    static bool isSealed(const std::string& stored);
};

}  // namespace dreml
}  // namespace port

#endif
