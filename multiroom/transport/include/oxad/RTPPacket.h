// One packet of the speaker-to-speaker audio data plane: an RTP version 2
// header widened to a 64-bit media timestamp, an extension with the send
// time and the transmit index, the payload, and a 16-byte field for the
// AES-GCM tag. All numbers are big-endian on the wire.
#ifndef OXAD_RTPPACKET_H
#define OXAD_RTPPACKET_H

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "oxad/CryptoKeyUtil.h"
#include "oxad/RTPPayloadFormat.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT RTPPacket {
public:
    static constexpr uint32_t kTagSize = 16;
    // The extension words of every packet the engine sends: send time (two
    // words) and transmit index.
    static constexpr uint8_t kExtensionWords = 3;
    // Header of a packet the engine builds; an empty one is 48 bytes.
    static constexpr uint32_t kHeaderSize = 32;
    static constexpr uint32_t kEmptyPacketSize = kHeaderSize + kTagSize;

    virtual ~RTPPacket();
    RTPPacket(const RTPPacket &) = delete;
    RTPPacket &operator=(const RTPPacket &) = delete;

    // A new packet in a buffer of its own; the payload is gathered from the
    // iovec array; not encrypted, tag zero.
    static std::shared_ptr<RTPPacket> build(bool marker, uint16_t sequenceNumber, uint64_t timestamp,
                                            int64_t sendTimestamp, uint32_t ssrc, const iovec *payload,
                                            int payloadCount, uint8_t extensionWords);
    // A packet over a copy of the bytes, or over the caller's bytes (which
    // changes through the packet change); null for bytes shorter than a
    // header and the tag field (`isValidLength`).
    static std::shared_ptr<RTPPacket> copy(const uint8_t *bytes, uint32_t length, bool encrypted);
    static std::shared_ptr<RTPPacket> overlay(uint8_t *bytes, uint32_t length, bool encrypted);
    // Whether the bytes hold a whole header and the tag field.
    static bool isValidLength(const uint8_t *bytes, uint32_t length);

    // Readers on raw bytes; 0 (logged) for a buffer too short for the field.
    // headerSize returns the whole length (logged) for a short buffer.
    static uint32_t headerSize(const uint8_t *bytes, uint32_t length);
    static uint16_t sequenceNumber(const uint8_t *bytes, uint32_t length);
    static uint64_t timestamp(const uint8_t *bytes, uint32_t length);
    static uint32_t ssrcIdentifier(const uint8_t *bytes, uint32_t length);

    uint16_t sequenceNumber() const;
    bool marker() const;
    uint8_t payloadType() const;
    void payloadType(uint8_t type);
    uint64_t timestamp() const;
    uint32_t ssrcIdentifier() const;
    // 0 unless the extension carries it.
    int64_t getSendTimestamp() const;
    bool isTransmitIndexSupported() const;
    uint32_t transmitIndex() const;
    // Written only where the extension has room for it.
    void transmitIndex(uint32_t index);
    uint32_t headerSize() const { return mHeaderLength; }
    uint32_t payloadSize() const { return mPayloadLength; }
    uint8_t *payload() const { return mPayload; }
    const uint8_t *bytes() const { return mBytes; }
    uint32_t size() const { return mLength; }
    bool isEncrypted() const { return mEncrypted; }

    // A heap copy of all size() bytes (delete[] by the caller).
    void serialize(uint8_t **bytes, uint32_t *length) const;
    void serialize(std::vector<uint8_t> &out) const;

    // The payload in place, the whole header authenticated; the tag goes
    // into the tag field. True on success; encrypting an encrypted packet
    // (or decrypting a plain one) succeeds at once.
    bool encryptAES_GCM(const CryptoKeyData &key);
    // False, bytes untouched, when the tag does not verify.
    bool decryptAES_GCM(const CryptoKeyData &key);

private:
    RTPPacket(uint8_t *bytes, uint32_t length, bool encrypted, bool owned);
    bool extensionFlag() const;
    uint16_t extensionWords() const;
    bool crypt(const CryptoKeyData &key, bool encrypt);

    uint8_t *mBytes;
    uint8_t *mHeader;
    uint8_t *mTimestampHigh;
    uint8_t *mExtension;
    uint32_t mHeaderLength;
    uint8_t *mPayload;
    uint32_t mPayloadLength;
    uint8_t *mTag;
    uint32_t mLength;
    bool mEncrypted;
    bool mOwned;
};

}  // namespace Oxad

#endif
