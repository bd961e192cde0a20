/*
 * Derives the mesh keys and identifiers and seals or opens PDUs on top of three OpenSSL
 * primitives: one-block AES, CMAC and CCM. The derivations all run through aesCmac, first turning
 * a salt and the input key into an intermediate key and then applying that to a short label or
 * counter. OpenSSL failures throw through check, while a MIC mismatch in ccmDecrypt is reported as
 * false. Contexts are created per call and freed by their owners, so the only shared state is the
 * fetched CMAC algorithm and a few dummy bytes.
 */
#include "mesh_crypto.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace blemesh {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
struct MacCtxFree {
    void operator()(EVP_MAC_CTX *m) const { EVP_MAC_CTX_free(m); }
};

// OpenSSL fails only on allocation or programming errors here; both are
// fatal for a caller that cannot go on without the value.
void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

Key salt(const char *text) { return s1(toBytes(text)); }

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// First half of a two-step setup: CCM needs the nonce and MIC lengths before the key and nonce,
// which the callers pass in a second init call. For decryption the MIC length is set together with
// the received MIC, so it is skipped here.
bool ccmInit(EVP_CIPHER_CTX *ctx, bool encrypt, const Key &key, const Nonce &nonce, size_t micSize) {
    return EVP_CipherInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
           (encrypt ? EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(micSize), nullptr) == 1 : true);
}

}  // namespace

Bytes toBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

Key aesEncrypt(const Key &key, const Key &block) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr, "cipher context");
    Key out{};
    int len = 0;
    // With padding off, one 16-byte block gives exactly 16 bytes from the update, and no final
    // call is needed.
    check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_EncryptUpdate(ctx.get(), out.data(), &len, block.data(), int(block.size())) == 1 && len == 16,
          "AES-ECB");
    return out;
}

Key aesCmac(const Key &key, const uint8_t *data, size_t length) {
    // If the fetch fails, the pointer stays null and later calls throw as well.
    static EVP_MAC *mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);  // shared by all threads, never freed
    check(mac != nullptr, "CMAC fetch");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac));
    check(ctx != nullptr, "CMAC context");
    char cipher[] = "AES-128-CBC";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0), OSSL_PARAM_END};
    // Stands in for the null pointer that an empty vector may give, so OpenSSL gets a valid
    // address with length 0.
    static const uint8_t kNothing = 0;
    Key out{};
    size_t outLen = 0;
    check(EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1 &&
              EVP_MAC_update(ctx.get(), data ? data : &kNothing, length) == 1 &&
              EVP_MAC_final(ctx.get(), out.data(), &outLen, out.size()) == 1 && outLen == 16,
          "AES-CMAC");
    return out;
}

Key s1(const Bytes &m) { return aesCmac(Key{}, m); }

// The salt keys a CMAC over n, and the result t keys the CMAC over p; swapping the two would give
// a different key.
Key k1(const Bytes &n, const Key &saltValue, const Bytes &p) {
    const Key t = aesCmac(saltValue, n);
    return aesCmac(t, p);
}

// Each block feeds the next: t1 covers p and 1, t2 covers t1, p and 2, t3 covers t2, p and 3. With
// a one-byte p the inputs are 2, 18 and 18 bytes. The NID keeps the low 7 bits of t1, so different
// keys can share one.
NetworkCredentials k2(const Key &netKey, const Bytes &p) {
    const Key t = aesCmac(salt("smk2"), netKey.data(), netKey.size());
    Bytes input = concat(p, {0x01});
    const Key t1 = aesCmac(t, input);
    input = concat(concat(Bytes(t1.begin(), t1.end()), p), {0x02});
    const Key t2 = aesCmac(t, input);
    input = concat(concat(Bytes(t2.begin(), t2.end()), p), {0x03});
    const Key t3 = aesCmac(t, input);
    NetworkCredentials out;
    out.nid = t1[15] & 0x7f;
    out.encryptionKey = t2;
    out.privacyKey = t3;
    return out;
}

// The network ID is the last 8 of the 16 CMAC bytes.
NetworkId k3(const Key &netKey) {
    const Key t = aesCmac(salt("smk3"), netKey.data(), netKey.size());
    const Key full = aesCmac(t, concat(toBytes("id64"), {0x01}));
    NetworkId out{};
    std::memcpy(out.data(), full.data() + 8, 8);
    return out;
}

// The result is 0 to 63, so two application keys may share it; a receiver must try the keys that
// match and let the MIC decide.
uint8_t k4(const Key &appKey) {
    const Key t = aesCmac(salt("smk4"), appKey.data(), appKey.size());
    return aesCmac(t, concat(toBytes("id6"), {0x01}))[15] & 0x3f;
}

// Differs from beaconKey in the salt alone, which is what keeps the two keys apart.
Key identityKey(const Key &netKey) {
    return k1(Bytes(netKey.begin(), netKey.end()), salt("nkik"), concat(toBytes("id128"), {0x01}));
}

Key beaconKey(const Key &netKey) {
    return k1(Bytes(netKey.begin(), netKey.end()), salt("nkbk"), concat(toBytes("id128"), {0x01}));
}

Bytes ccmEncrypt(const Key &key, const Nonce &nonce, const uint8_t *data, size_t length, size_t micSize,
                 const Bytes &aad) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr, "cipher context");
    Bytes out(length + micSize);
    int len = 0;
    static const uint8_t kNothing = 0;
    // The order is fixed by CCM: lengths, key and nonce, total data length, additional data, then
    // the data in a single update. The MIC can be read once the final call is done. A 10-byte text
    // with a 4-byte MIC gives 14 bytes, the MIC starting at offset 10.
    check(ccmInit(ctx.get(), true, key, nonce, micSize) &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, nullptr, int(length)) == 1 &&
              (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), int(aad.size())) == 1) &&
              EVP_EncryptUpdate(ctx.get(), out.data(), &len, data ? data : &kNothing, int(length)) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, int(micSize), out.data() + length) == 1,
          "AES-CCM encrypt");
    return out;
}

bool ccmDecrypt(const Key &key, const Nonce &nonce, const uint8_t *data, size_t length, size_t micSize, Bytes &plain,
                const Bytes &aad) {
    // Input of exactly micSize bytes is allowed and stands for an empty text with a MIC.
    if (!data || length < micSize) return false;
    const size_t cipherLen = length - micSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    check(ctx != nullptr, "cipher context");
    // A copy, because the control call takes a non-const pointer.
    Bytes tag(data + cipherLen, data + length);
    plain.assign(cipherLen, 0);
    int len = 0;
    // OpenSSL takes a null output pointer as a length or additional-data call. An empty cipher
    // text therefore needs real addresses, or its MIC would not be checked.
    static uint8_t scratch = 0;
    check(ccmInit(ctx.get(), false, key, nonce, micSize) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, int(micSize), tag.data()) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, nullptr, int(cipherLen)) == 1 &&
              (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), int(aad.size())) == 1),
          "AES-CCM decrypt setup");
    // The final update checks the MIC; a mismatch is an ordinary outcome.
    const uint8_t *in = cipherLen ? data : &scratch;
    uint8_t *out = cipherLen ? plain.data() : &scratch;
    if (EVP_DecryptUpdate(ctx.get(), out, &len, in, int(cipherLen)) != 1) {
        // Nothing that failed the check may reach the caller.
        plain.clear();
        return false;
    }
    return true;
}

// The block is five zero bytes, the IV index high byte first at 5 to 8 and the privacy random at 9
// to 15. Since the mask is XORed, the same call serves to hide a header and to recover it.
std::array<uint8_t, 6> obfuscationMask(const Key &privacyKey, uint32_t ivIndex, const uint8_t privacyRandom[7]) {
    Key block{};
    block[5] = uint8_t(ivIndex >> 24);
    block[6] = uint8_t(ivIndex >> 16);
    block[7] = uint8_t(ivIndex >> 8);
    block[8] = uint8_t(ivIndex);
    std::memcpy(block.data() + 9, privacyRandom, 7);
    const Key pecb = aesEncrypt(privacyKey, block);
    std::array<uint8_t, 6> mask{};
    std::memcpy(mask.data(), pecb.data(), 6);
    return mask;
}

// The address fills the last two bytes high byte first, so 0x1234 gives 0x12 at 14 and 0x34 at 15.
// The hash is the last 8 bytes of the encrypted block.
std::array<uint8_t, 8> nodeIdentityHash(const Key &identity, const std::array<uint8_t, 8> &random, uint16_t address) {
    Key block{};
    std::memcpy(block.data() + 6, random.data(), 8);
    block[14] = uint8_t(address >> 8);
    block[15] = uint8_t(address);
    const Key e = aesEncrypt(identity, block);
    std::array<uint8_t, 8> out{};
    std::memcpy(out.data(), e.data() + 8, 8);
    return out;
}

std::array<uint8_t, 8> beaconAuth(const Key &beacon, uint8_t flags, const NetworkId &networkId, uint32_t ivIndex) {
    Bytes input{flags};
    input.insert(input.end(), networkId.begin(), networkId.end());
    // Adds the IV index high byte first, for 13 input bytes in all. The shift must be signed,
    // because the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(uint8_t(ivIndex >> shift));
    const Key mac = aesCmac(beacon, input);
    std::array<uint8_t, 8> out{};
    // The first 8 bytes are used here, unlike in nodeIdentityHash and k3, which take the last 8.
    std::memcpy(out.data(), mac.data(), 8);
    return out;
}

}  // namespace blemesh
