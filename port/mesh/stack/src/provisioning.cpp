/*
 * Carries out the provisioning handshake for either role, with OpenSSL doing the elliptic curve
 * work. A provisioner begins with start(), a device waits for the Invite; from then on receive()
 * takes one message and returns the replies. expected_ holds the one PDU type allowed next, and a
 * message out of turn ends the session. Both sides collect invite, capabilities, start and the two
 * public keys in inputs_, in the same order, because the confirmation keys depend on those bytes.
 * The session keys then add both randoms, and the device key is derived on each side and never
 * sent.
 */
#include "provisioning.h"


#include <cstring>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace blemesh {
namespace prov {
namespace {

constexpr size_t kPublicKeySize = 64;
constexpr size_t kCapabilitiesSize = 11;
constexpr size_t kStartSize = 5;
// Network key 16, key index 2, flags 1, IV index 4 and address 2 bytes.
constexpr size_t kDataSize = 25;
constexpr size_t kDataMic = 8;
constexpr uint16_t kAlgorithmP256 = 0x0001;

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Puts back the 0x04 marker of an uncompressed point, which the 64 bytes on the wire lack. Returns
// null for a wrong size or a refused point.
Pkey importPublic(const Bytes &xy) {
    if (xy.size() != kPublicKeySize) return nullptr;
    Bytes point{0x04};
    point.insert(point.end(), xy.begin(), xy.end());
    char group[] = "prime256v1";
    // The parameters only point at `group` and `point`, so both must live until EVP_PKEY_fromdata
    // has run.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                           OSSL_PARAM_END};
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        return nullptr;
    // Taking ownership before the check means that the early return below frees the key too.
    Pkey owned(key);
    // A point that is not on the curve is refused here.
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return owned;
}

// Does no bounds check: callers make sure that 16 bytes are there from `at` on.
Key toKey(const Bytes &b, size_t at = 0) {
    Key k{};
    std::copy(b.begin() + long(at), b.begin() + long(at + 16), k.begin());
    return k;
}

void putBe(Bytes &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t getBe(const Bytes &in, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | in[at + size_t(i)];
    return v;
}

}  // namespace

// Null when OpenSSL cannot make a key, which the session reports as kUnexpectedError. The returned
// object owns the key and frees it in its destructor.
std::unique_ptr<EcdhKey> EcdhKey::generate() {
    EVP_PKEY *key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) return nullptr;
    return std::unique_ptr<EcdhKey>(new EcdhKey(key));
}

EcdhKey::~EcdhKey() { EVP_PKEY_free(static_cast<EVP_PKEY *>(key_)); }

// OpenSSL gives 65 bytes, the marker and then x and y; the marker is cut off for the wire. Empty
// on failure.
Bytes EcdhKey::publicKey() const {
    uint8_t point[65];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(static_cast<EVP_PKEY *>(key_), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &length) != 1 ||
        length != sizeof point)
        return {};
    return Bytes(point + 1, point + sizeof point);
}

// When the peer's key is refused, `secret` keeps its old content; when a later step fails it has
// already been overwritten, so use it only after true.
bool EcdhKey::derive(const Bytes &peerPublicKey, Bytes &secret) const {
    Pkey peer = importPublic(peerPublicKey);
    if (!peer) return false;
    PkeyCtx ctx(EVP_PKEY_CTX_new(static_cast<EVP_PKEY *>(key_), nullptr));
    // Goes in as the room available and comes back as the bytes written, hence the second look at
    // it.
    size_t length = 32;
    secret.assign(32, 0);
    return ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 &&
           EVP_PKEY_derive(ctx.get(), secret.data(), &length) == 1 && length == 32;
}

Bytes encodeProvisioningData(const ProvisioningData &d) {
    Bytes out(d.netKey.begin(), d.netKey.end());
    putBe(out, d.keyIndex, 2);
    out.push_back(d.flags);
    putBe(out, d.ivIndex, 4);
    putBe(out, d.address, 2);
    return out;
}

// Fills `out` only when everything holds: exactly 25 bytes, a key index of at most 12 bits and a
// unicast address (0x0001 to 0x7fff).
bool parseProvisioningData(const Bytes &b, ProvisioningData &out) {
    if (b.size() != kDataSize) return false;
    ProvisioningData d;
    d.netKey = toKey(b);
    d.keyIndex = uint16_t(getBe(b, 16, 2));
    d.flags = b[18];
    d.ivIndex = getBe(b, 19, 4);
    d.address = uint16_t(getBe(b, 23, 2));
    if (d.keyIndex > 0xfff || d.address == 0 || d.address >= 0x8000) return false;
    out = d;
    return true;
}

// First of two stages: fills only the confirmation salt and key. A difference in any collected
// byte gives the two sides different keys, and the confirmation check fails.
SessionSecrets confirmationSecrets(const Bytes &ecdhSecret, const Bytes &confirmationInputs) {
    SessionSecrets s;
    s.confirmationSalt = s1(confirmationInputs);
    s.confirmationKey = k1(ecdhSecret, s.confirmationSalt, toBytes("prck"));
    return s;
}

// Second stage; `s` must already hold the confirmation salt. The randoms go in as provisioner,
// then device, whichever side is calling.
void sessionSecrets(const Bytes &ecdhSecret, const Key &provisionerRandom, const Key &deviceRandom,
                    SessionSecrets &s) {
    Bytes saltInput(s.confirmationSalt.begin(), s.confirmationSalt.end());
    saltInput.insert(saltInput.end(), provisionerRandom.begin(), provisionerRandom.end());
    saltInput.insert(saltInput.end(), deviceRandom.begin(), deviceRandom.end());
    s.provisioningSalt = s1(saltInput);
    s.sessionKey = k1(ecdhSecret, s.provisioningSalt, toBytes("prsk"));
    const Key nonce = k1(ecdhSecret, s.provisioningSalt, toBytes("prsn"));
    // The nonce is 13 bytes, so the first three of the 16 are left out.
    std::copy(nonce.begin() + 3, nonce.end(), s.sessionNonce.begin());
    s.deviceKey = k1(ecdhSecret, s.provisioningSalt, toBytes("prdk"));
}

Key randomKey() {
    Key k{};
    // Throws, so that a failing generator cannot pass off the zeroed key as random.
    if (RAND_bytes(k.data(), int(k.size())) != 1) throw std::runtime_error("no random bytes");
    return k;
}

// Commits a side to its random before showing it: the peer stores this value and recomputes it
// once the random arrives. Both sides need the same authValue for it to match.
Key confirmation(const Key &confirmationKey, const Key &random, const Key &authValue) {
    Bytes input(random.begin(), random.end());
    input.insert(input.end(), authValue.begin(), authValue.end());
    return aesCmac(confirmationKey, input);
}

std::unique_ptr<Session> Session::device(uint8_t elements, const Key *staticOob) {
    std::unique_ptr<Session> s(new Session(Role::Device));
    // Zero becomes one because a provisioner refuses capabilities with no elements.
    s->elements_ = elements ? elements : 1;
    if (staticOob) {
        s->hasStaticOob_ = true;
        s->authValue_ = *staticOob;
    }
    return s;
}

// The data is held back until the device's confirmation has proved right, and is then sent
// encrypted.
std::unique_ptr<Session> Session::provisioner(const ProvisioningData &data, uint8_t attention) {
    std::unique_ptr<Session> s(new Session(Role::Provisioner));
    s->data_ = data;
    s->attention_ = attention;
    return s;
}

Bytes Session::pdu(uint8_t type, const Bytes &params) const {
    Bytes out{type};
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

// Final: receive() ignores whatever follows. Only a device tells its peer; a provisioner just
// stops, with the reason kept in failReason_.
std::vector<Bytes> Session::fail(uint8_t reason) {
    state_ = State::Failed;
    failReason_ = reason;
    if (role_ == Role::Device) return {pdu(kFailed, {reason})};
    return {};
}

// Needs key_, which start() or the Invite has created by the time expected_ lets a public key in.
bool Session::deriveSecret(const Bytes &peerKey) {
    if (peerKey == key_->publicKey()) return false;  // a reflected key
    peerPublicKey_ = peerKey;
    return key_->derive(peerKey, secret_);
}

std::vector<Bytes> Session::start() {
    if (role_ != Role::Provisioner || state_ != State::Idle) return {};
    state_ = State::Running;
    key_ = EcdhKey::generate();
    if (!key_) return fail(kUnexpectedError);
    // The collected bytes are parameters only, without the PDU type byte.
    inputs_ = {attention_};
    expected_ = kCapabilities;
    return {pdu(kInvite, {attention_})};
}

std::vector<Bytes> Session::receive(const Bytes &message) {
    if (state_ == State::Complete || state_ == State::Failed) return {};
    if (message.empty()) return fail(kInvalidPdu);
    const uint8_t type = message[0] & 0x3f;
    if (message[0] & 0xc0) return fail(kInvalidPdu);  // padding bits must be zero
    const Bytes params(message.begin() + 1, message.end());
    // Comes before the check against expected_, since a device can report failure at any step.
    if (role_ == Role::Provisioner && type == kFailed) {
        state_ = State::Failed;
        failReason_ = params.empty() ? static_cast<uint8_t>(kUnexpectedError) : params[0];
        return {};
    }
    // An unknown type and a known one out of turn are reported with different reasons.
    if (type > kFailed) return fail(kInvalidPdu);
    if (type != expected_) return fail(kUnexpectedPdu);
    return role_ == Role::Device ? onDevicePdu(type, params) : onProvisionerPdu(type, params);
}

std::vector<Bytes> Session::onDevicePdu(uint8_t type, const Bytes &p) {
    switch (type) {
    case kInvite: {
        if (p.size() != 1) return fail(kInvalidFormat);
        state_ = State::Running;
        key_ = EcdhKey::generate();
        if (!key_) return fail(kUnexpectedError);
        Bytes caps{elements_};
        putBe(caps, kAlgorithmP256, 2);
        // With the element count and algorithms before it this makes 11 bytes. The static OOB flag
        // lands at offset 4, where authenticate() looks for it.
        caps.insert(caps.end(), {0x00, uint8_t(hasStaticOob_ ? 0x01 : 0x00), 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        inputs_ = p;
        inputs_.insert(inputs_.end(), caps.begin(), caps.end());
        expected_ = kStart;
        return {pdu(kCapabilities, caps)};
    }
    case kStart:
        // FIPS P-256, no OOB public key, no OOB authentication or (when we
        // have one) static OOB: all we offer.
        if (p.size() != kStartSize) return fail(kInvalidFormat);
        // The third byte is the authentication method; 1 is accepted only when device() was given
        // a static OOB value.
        if (p == Bytes{0, 0, 0, 0, 0}) {
            authValue_ = Key{};
        } else if (!hasStaticOob_ || p != Bytes{0, 0, 1, 0, 0}) {
            return fail(kInvalidFormat);
        }
        inputs_.insert(inputs_.end(), p.begin(), p.end());
        expected_ = kPublicKey;
        // No reply is due: the provisioner sends its public key right behind the start.
        return {};
    case kPublicKey: {
        if (p.size() != kPublicKeySize || !deriveSecret(p)) return fail(kInvalidFormat);
        const Bytes own = key_->publicKey();
        // Provisioner's key first, then the device's, matching the order on the other side.
        inputs_.insert(inputs_.end(), p.begin(), p.end());
        inputs_.insert(inputs_.end(), own.begin(), own.end());
        secrets_ = confirmationSecrets(secret_, inputs_);
        expected_ = kConfirmation;
        return {pdu(kPublicKey, own)};
    }
    case kConfirmation: {
        if (p.size() != 16) return fail(kInvalidFormat);
        // Can only be stored now; it is checked when the provisioner's random arrives.
        peerConfirmation_ = toKey(p);
        ownRandom_ = randomKey();
        const Key c = confirmation(secrets_.confirmationKey, ownRandom_, authValue_);
        expected_ = kRandom;
        return {pdu(kConfirmation, Bytes(c.begin(), c.end()))};
    }
    case kRandom: {
        if (p.size() != 16) return fail(kInvalidFormat);
        const Key peerRandom = toKey(p);
        // The device shows its own random only after this check has passed.
        if (confirmation(secrets_.confirmationKey, peerRandom, authValue_) != peerConfirmation_)
            return fail(kConfirmationFailed);
        sessionSecrets(secret_, peerRandom, ownRandom_, secrets_);
        expected_ = kData;
        return {pdu(kRandom, Bytes(ownRandom_.begin(), ownRandom_.end()))};
    }
    case kData: {
        Bytes plain;
        // 25 bytes of data and 8 of MIC make 33.
        if (p.size() != kDataSize + kDataMic) return fail(kInvalidFormat);
        if (!ccmDecrypt(secrets_.sessionKey, secrets_.sessionNonce, p.data(), p.size(), kDataMic, plain))
            return fail(kDecryptionFailed);
        if (!parseProvisioningData(plain, data_)) return fail(kInvalidFormat);
        state_ = State::Complete;
        return {pdu(kComplete, {})};
    }
    default: return fail(kUnexpectedPdu);
    }
}

// Picks the authentication method and sends the start. Runs straight from the capabilities, or is
// called by the owner later when deferStart_ is set. It works once: afterwards expected_ has moved
// on, and another call returns nothing.
std::vector<Bytes> Session::authenticate(uint8_t method, const Key &value) {
    constexpr uint8_t kNoOob = 0, kStaticOob = 1;
    constexpr size_t kStaticOobTypeAt = 4;
    if (role_ != Role::Provisioner || state_ != State::Running || capabilities_.empty() || expected_ != kCapabilities)
        return {};
    // Static OOB is possible only when the device's capabilities offered it; other methods end the
    // session.
    if (method != kNoOob && (method != kStaticOob || !(capabilities_[kStaticOobTypeAt] & 0x01)))
        return fail(kInvalidFormat);
    awaitingAuth_ = false;
    authValue_ = method == kStaticOob ? value : Key{};
    const Bytes start{0, 0, method, 0, 0};
    inputs_.insert(inputs_.end(), start.begin(), start.end());
    const Bytes own = key_->publicKey();
    inputs_.insert(inputs_.end(), own.begin(), own.end());
    expected_ = kPublicKey;
    return {pdu(kStart, start), pdu(kPublicKey, own)};
}

std::vector<Bytes> Session::onProvisionerPdu(uint8_t type, const Bytes &p) {
    switch (type) {
    case kCapabilities: {
        if (p.size() != kCapabilitiesSize || p[0] == 0) return fail(kInvalidFormat);
        if (!(getBe(p, 1, 2) & kAlgorithmP256)) return fail(kInvalidFormat);
        // While the start is deferred expected_ still names capabilities, so a second copy gets
        // this far. Adding it to inputs_ would make the two sides' keys differ.
        if (!capabilities_.empty()) return fail(kUnexpectedPdu);
        elements_ = p[0];
        inputs_.insert(inputs_.end(), p.begin(), p.end());
        capabilities_ = p;
        if (deferStart_) {
            awaitingAuth_ = true;
            return {};
        }
        return authenticate(0, Key{});
    }
    case kPublicKey: {
        if (p.size() != kPublicKeySize || !deriveSecret(p)) return fail(kInvalidFormat);
        inputs_.insert(inputs_.end(), p.begin(), p.end());
        // inputs_ is complete at 1 + 11 + 5 + 64 + 64 = 145 bytes.
        secrets_ = confirmationSecrets(secret_, inputs_);
        ownRandom_ = randomKey();
        const Key c = confirmation(secrets_.confirmationKey, ownRandom_, authValue_);
        expected_ = kConfirmation;
        return {pdu(kConfirmation, Bytes(c.begin(), c.end()))};
    }
    case kConfirmation:
        if (p.size() != 16) return fail(kInvalidFormat);
        peerConfirmation_ = toKey(p);
        expected_ = kRandom;
        // Shown only now that the device is bound to its own random by its confirmation.
        return {pdu(kRandom, Bytes(ownRandom_.begin(), ownRandom_.end()))};
    case kRandom: {
        if (p.size() != 16) return fail(kInvalidFormat);
        const Key peerRandom = toKey(p);
        if (confirmation(secrets_.confirmationKey, peerRandom, authValue_) != peerConfirmation_)
            return fail(kConfirmationFailed);
        // Here the own random is the provisioner's and goes first; the device passes its peer's in
        // that place.
        sessionSecrets(secret_, ownRandom_, peerRandom, secrets_);
        const Bytes plain = encodeProvisioningData(data_);
        const Bytes sealed =
            ccmEncrypt(secrets_.sessionKey, secrets_.sessionNonce, plain.data(), plain.size(), kDataMic);
        expected_ = kComplete;
        return {pdu(kData, sealed)};
    }
    case kComplete:
        if (!p.empty()) return fail(kInvalidFormat);
        // Sending the data was not enough: the session counts as complete only once the device has
        // confirmed it.
        state_ = State::Complete;
        return {};
    default: return fail(kUnexpectedPdu);
    }
}

}  // namespace prov
}  // namespace blemesh
