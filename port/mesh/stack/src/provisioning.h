// Provisioning: the PDUs, ECDH on P-256, the confirmation and session keys,
// and one session's exchange for either role (no OOB authentication, public
// keys sent over the link). The bearer (PB-GATT, PB-ADV) is the owner's.
#ifndef BLEMESH_PROVISIONING_H
#define BLEMESH_PROVISIONING_H

#include <cstdint>
#include <memory>
#include <vector>

#include "mesh_crypto.h"

namespace blemesh {
namespace prov {

enum PduType : uint8_t {
    kInvite = 0x00,
    kCapabilities = 0x01,
    kStart = 0x02,
    kPublicKey = 0x03,
    kInputComplete = 0x04,
    kConfirmation = 0x05,
    kRandom = 0x06,
    kData = 0x07,
    kComplete = 0x08,
    kFailed = 0x09,
};

enum FailReason : uint8_t {
    kInvalidPdu = 0x01,
    kInvalidFormat = 0x02,
    kUnexpectedPdu = 0x03,
    kConfirmationFailed = 0x04,
    kDecryptionFailed = 0x06,
    kUnexpectedError = 0x07,
};

// An ECDH key pair on P-256; the public key travels as X then Y, 32 bytes
// each, big-endian.
class EcdhKey {
public:
    static std::unique_ptr<EcdhKey> generate();
    ~EcdhKey();
    EcdhKey(const EcdhKey &) = delete;
    EcdhKey &operator=(const EcdhKey &) = delete;
    Bytes publicKey() const;
    // The shared secret (X coordinate); false for a key not on the curve.
    bool derive(const Bytes &peerPublicKey, Bytes &secret) const;

private:
    explicit EcdhKey(void *key) : key_(key) {}
    void *key_;
};

struct ProvisioningData {
    Key netKey{};
    uint16_t keyIndex = 0;
    uint8_t flags = 0;
    uint32_t ivIndex = 0;
    uint16_t address = 0;
};
Bytes encodeProvisioningData(const ProvisioningData &data);
bool parseProvisioningData(const Bytes &bytes, ProvisioningData &out);

struct SessionSecrets {
    Key confirmationSalt{};
    Key confirmationKey{};
    Key provisioningSalt{};
    Key sessionKey{};
    Nonce sessionNonce{};
    Key deviceKey{};
};
// From the ECDH secret and the confirmation inputs, and (once the randoms
// are known) the provisioning salt and what derives from it.
SessionSecrets confirmationSecrets(const Bytes &ecdhSecret, const Bytes &confirmationInputs);
void sessionSecrets(const Bytes &ecdhSecret, const Key &provisionerRandom, const Key &deviceRandom,
                    SessionSecrets &secrets);
Key confirmation(const Key &confirmationKey, const Key &random, const Key &authValue);
// 16 random bytes from OpenSSL's generator.
Key randomKey();

class Session {
public:
    enum class Role { Provisioner, Device };
    enum class State { Idle, Running, Complete, Failed };

    // A device session answers with `elements` elements; a provisioner
    // session hands out `data`.
    // A device with a static OOB value offers static OOB authentication and
    // accepts either that or none.
    static std::unique_ptr<Session> device(uint8_t elements, const Key *staticOob = nullptr);
    static std::unique_ptr<Session> provisioner(const ProvisioningData &data, uint8_t attention = 0);

    // Provisioner: stop at the device's capabilities (capabilities() holds
    // them) until authenticate() chooses no OOB (method 0) or static OOB
    // (method 1, with its value); it returns the PDUs to send then. Without
    // this, a session goes on without OOB at once.
    void waitForAuthentication() { deferStart_ = true; }
    bool waitingForAuthentication() const { return awaitingAuth_; }
    const Bytes &capabilities() const { return capabilities_; }
    std::vector<Bytes> authenticate(uint8_t method, const Key &value);

    // The provisioner's first PDU (Invite); nothing for a device.
    std::vector<Bytes> start();
    // One PDU from the peer; the PDUs to send back. A bad or unexpected PDU
    // fails the session (a device answers with a Failed PDU).
    std::vector<Bytes> receive(const Bytes &pdu);

    State state() const { return state_; }
    uint8_t failReason() const { return failReason_; }
    uint8_t elements() const { return elements_; }
    // After completion: the device key and, on a device, what it was given.
    const Key &deviceKey() const { return secrets_.deviceKey; }
    const ProvisioningData &data() const { return data_; }

private:
    Session(Role role) : role_(role) {}
    std::vector<Bytes> fail(uint8_t reason);
    std::vector<Bytes> onDevicePdu(uint8_t type, const Bytes &params);
    std::vector<Bytes> onProvisionerPdu(uint8_t type, const Bytes &params);
    Bytes pdu(uint8_t type, const Bytes &params) const;
    bool deriveSecret(const Bytes &peerKey);

    Role role_;
    State state_ = State::Idle;
    uint8_t expected_ = kInvite;
    uint8_t failReason_ = 0;
    uint8_t elements_ = 1;
    uint8_t attention_ = 0;
    ProvisioningData data_;
    std::unique_ptr<EcdhKey> key_;
    Bytes inputs_;  // the confirmation inputs, gathered as they pass
    Bytes secret_;
    Bytes peerPublicKey_;
    Key ownRandom_{};
    Key peerConfirmation_{};
    SessionSecrets secrets_;
    Key authValue_{};
    bool hasStaticOob_ = false;
    bool deferStart_ = false;
    bool awaitingAuth_ = false;
    Bytes capabilities_;
};

}  // namespace prov
}  // namespace blemesh

#endif
