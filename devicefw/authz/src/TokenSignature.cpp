/*
 * Hashes the signed content with SHA-384, rebuilds the policy's key as an OpenSSL public key from
 * its coordinates, and checks the ECDSA signature over the digest. The key is built in stages that
 * each need the one before: group, point, key object, key check. A step that fails logs, empties
 * OpenSSL's error queue and returns false, so true is reached only when all of them succeed.
 * OpenSSL objects sit in owning pointers, which free them on the early returns.
 */
#include "TokenSignature.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

#include "dreml/DremlLogger.h"

namespace devicefw {
namespace dreml {
namespace authorization {

namespace {

using port::dreml::authorization::AuthorizationKey;
using port::dreml::authorization::AuthzV3Helper;

constexpr size_t kErrorText = 256;
constexpr unsigned int kDigestSize = 48;  // SHA-384

const DremlLogger& log() {
    static const DremlLogger logger({"AuthZ"});
    return logger;
}

// Logs `what` with OpenSSL's latest error, then clears the queue.
void fail(const char* fn, const char* what) {
    // Peeking at the last error gives the one nearest to the failing call; the queue is per
    // thread, so anything left in it could be reported by a later, unrelated step. The code is 0
    // when the step failed outside OpenSSL, for example on an empty signature.
    const unsigned long code = ERR_peek_last_error();
    char text[kErrorText] = {};
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    log().e("%s:%s, error code = %lu (%s)", fn, what, code, text);
}

// One deleter serves all the types, since the overload is chosen by the pointer's type. Owning a
// further OpenSSL type through Owned needs its overload here.
struct Freers {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freers>;

// BN_hex2bn stops at the first character that is not hexadecimal and returns how many it used, so
// comparing with the full length refuses trailing text: "12G4" gives 2, not 4. The partly read
// number is already allocated by then and has to be freed.
Owned<BIGNUM> number(const std::string& hex) {
    BIGNUM* out = nullptr;
    if (hex.empty() || BN_hex2bn(&out, hex.c_str()) != static_cast<int>(hex.size())) {
        BN_free(out);
        return nullptr;
    }
    return Owned<BIGNUM>(out);
}

// The P-384 public key of the point (uncompressed octets); null when
// OpenSSL will not make it.
Owned<EVP_PKEY> publicKeyOf(const EC_GROUP* group, const EC_POINT* point) {
    // The first call, without a buffer, only returns the size needed; the second writes. On P-384
    // that is 97 octets: one format octet and two coordinates of 48.
    std::vector<unsigned char> octets(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr));
    if (octets.empty() || EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, octets.data(), octets.size(),
                                             nullptr) != octets.size()) {
        return nullptr;
    }
    // The builder keeps references to the pushed data, not copies, so `curve` and `octets` must
    // live until OSSL_PARAM_BLD_to_param has run.
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    char curve[] = "secp384r1";
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, octets.data(), octets.size()) != 1) {
        return nullptr;
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return Owned<EVP_PKEY>(key);
}

}  // namespace

bool verifySignature(const std::string& signedContent, const std::vector<unsigned char>& signature,
                     const AuthorizationKey& key) {
    const char* fn = "verifySignature";
    unsigned char digest[kDigestSize];
    unsigned int digestSize = 0;
    Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha384(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), signedContent.data(), signedContent.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digestSize) != 1 || digestSize != kDigestSize) {
        fail(fn, "Failed to calculate the message-digest");
        return false;
    }
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_secp384r1));
    if (!group) {
        fail(fn, "Invalid ecp group");
        return false;
    }
    std::string xHex, yHex;
    Owned<BIGNUM> x, y;
    // The condition below relies on left-to-right evaluation: both texts are parsed before they
    // become numbers, and `point` is tested before its first use. Setting the coordinates also
    // fails when they do not lie on the curve.
    Owned<EC_POINT> point(EC_POINT_new(group.get()));
    if (!AuthzV3Helper::parseEcpCoordinate(key.x, xHex) || !AuthzV3Helper::parseEcpCoordinate(key.y, yHex) ||
        !(x = number(xHex)) || !(y = number(yHex)) || !point ||
        EC_POINT_set_affine_coordinates(group.get(), point.get(), x.get(), y.get(), nullptr) != 1) {
        fail(fn, "Invalid ecp point");
        return false;
    }
    Owned<EVP_PKEY> publicKey = publicKeyOf(group.get(), point.get());
    // The quick check (a point of the curve, not the point at infinity) is
    // the whole check on P-384, whose cofactor is 1: every point of the
    // curve lies in the group, so the full check's multiplication by the
    // order, as costly as half a verify, adds nothing.
    Owned<EVP_PKEY_CTX> check(publicKey ? EVP_PKEY_CTX_new(publicKey.get(), nullptr) : nullptr);
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) {
        fail(fn, "Invalid pubKey");
        return false;
    }
    Owned<EVP_PKEY_CTX> verifier(EVP_PKEY_CTX_new(publicKey.get(), nullptr));
    if (!verifier || EVP_PKEY_verify_init(verifier.get()) != 1) {
        fail(fn, "Failed to set up ECDSA context");
        return false;
    }
    // EVP_PKEY_verify takes the finished digest, not the message. It returns 1 for a match, 0 for
    // a mismatch and may return a negative value for other errors, so the result is compared with
    // 1 and not tested as a truth value.
    if (signature.empty() ||
        EVP_PKEY_verify(verifier.get(), signature.data(), signature.size(), digest, digestSize) != 1) {
        fail(fn, "Invalid signature");
        return false;
    }
    return true;
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
