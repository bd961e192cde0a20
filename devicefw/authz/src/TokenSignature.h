/* The signature check of a token: an ECDSA P-384 signature, DER-encoded,
 * over the SHA-384 digest of the token's signed content, against a key of
 * the policy given by its hexadecimal coordinates. */
#ifndef DEVICEFW_AUTHZ_TOKEN_SIGNATURE_H
#define DEVICEFW_AUTHZ_TOKEN_SIGNATURE_H

#include <string>
#include <vector>

#include "port/dreml/AuthzV3Helper.h"

namespace devicefw {
namespace dreml {
namespace authorization {

// True when `signature` verifies; each failing step is logged with
// OpenSSL's error code and text.
bool verifySignature(const std::string& signedContent, const std::vector<unsigned char>& signature,
                     const port::dreml::authorization::AuthorizationKey& key);

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

#endif
