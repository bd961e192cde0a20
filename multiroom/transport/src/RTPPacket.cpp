/*
 * Builds, parses and seals RTP packets held in one contiguous buffer: fixed header, CSRC list,
 * high timestamp word, optional extension words, payload and a trailing AES-GCM tag. A packet
 * comes from build, copy or overlay; the last two check the length first, since the constructor
 * derives its pointers into the buffer without checks. The accessors then work straight on that
 * buffer, and crypt swaps the payload in place, so the length never changes. The static readers
 * take raw bytes and do their own bounds checks. Header fields must be final before sealing,
 * because the tag covers them.
 */
#include "oxad/RTPPacket.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "oxad/Active.h"

namespace Oxad {
namespace {
constexpr const char *kTag = "RTPPacket";
constexpr int kLogWarning = 1;
constexpr int kLogInfo = 2;

// The RTP version sits in the top two bits of the first byte, so version 2 is 2 << 6 = 0x80.
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kCsrcMask = 0x0F;
constexpr uint8_t kMarkerBit = 0x80;
constexpr uint8_t kPayloadTypeMask = 0x7F;
// Fixed part before the CSRC list, and with the high timestamp word and the
// extension header after it.
constexpr uint32_t kFixedHeader = 12;
constexpr uint32_t kMinimumHeader = 20;
constexpr uint32_t kNonceSize = 12;
// Thresholds on the extension's word count: the first two words carry the send timestamp, the
// third the transmit index.
constexpr int kSendTimestampWords = 2;
constexpr int kTransmitIndexWords = 3;

uint16_t read16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
// The casts come before the shifts because a promoted byte is a signed int, and a top byte of 0x80
// or more shifted by 24 would not fit it.
uint32_t read32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void write16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void write32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The low four bits of the first byte count the 4-byte CSRC entries: 0x92 means two entries, hence
// 8 bytes.
uint32_t csrcBytes(const uint8_t *bytes) { return 4u * (bytes[0] & kCsrcMask); }

void logLine(int level, const char *operation, const std::string &text) {
    base::LogMessage(level, kTag).stream() << operation << text;
}

// The ciphers, fetched from the provider once rather than at every packet.
const EVP_CIPHER *cipherFor(size_t keyLength) {
    // Function statics are initialised once even when several threads arrive together. A failed
    // fetch leaves a null pointer, for which the switch falls back to the built-in cipher of the
    // same size.
    static EVP_CIPHER *const k128 = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    static EVP_CIPHER *const k192 = EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr);
    static EVP_CIPHER *const k256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    switch (keyLength) {
        case 16:
            return k128 ? k128 : EVP_aes_128_gcm();
        case 24:
            return k192 ? k192 : EVP_aes_192_gcm();
        case 32:
            return k256 ? k256 : EVP_aes_256_gcm();
    }
    return nullptr;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

// A context in its fresh state, kept per thread: every packet is sealed or
// opened from a reset context without allocating one.
EVP_CIPHER_CTX *cipherContext() {
    // The context stays owned by the thread, so callers must not free it. It is null when the
    // allocation failed.
    thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (context) EVP_CIPHER_CTX_reset(context.get());
    return context.get();
}
}  // namespace

// Expects a length that isValidLength has accepted, or a buffer laid out by build; otherwise the
// subtractions for the tag and the payload would wrap around. mExtension is set even when the
// extension bit is clear, so readers must test the flag before using it.
RTPPacket::RTPPacket(uint8_t *bytes, uint32_t length, bool encrypted, bool owned)
    : mBytes(bytes), mHeader(bytes), mLength(length), mEncrypted(encrypted), mOwned(owned) {
    mHeaderLength = headerSize(bytes, length);
    mTimestampHigh = bytes + kFixedHeader + csrcBytes(bytes);
    mExtension = mTimestampHigh + 4;
    mTag = bytes + length - kTagSize;
    mPayload = bytes + mHeaderLength;
    mPayloadLength = length - mHeaderLength - kTagSize;
}

RTPPacket::~RTPPacket() {
    if (mOwned) delete[] mBytes;
}

// Lays out a new unencrypted packet without CSRC entries, gathering the payload from all the
// iovecs. The payload type and the transmit index stay zero until their setters are called. A
// timestamp of 0x100000002 puts 2 into bytes 4 to 7 and 1 into bytes 12 to 15.
std::shared_ptr<RTPPacket> RTPPacket::build(bool marker, uint16_t sequenceNumber, uint64_t timestamp,
                                            int64_t sendTimestamp, uint32_t ssrc, const iovec *payload,
                                            int payloadCount, uint8_t extensionWords) {
    size_t payloadLength = 0;
    for (int i = 0; i < payloadCount; ++i) payloadLength += payload[i].iov_len;
    const uint32_t header = kMinimumHeader + 4u * extensionWords;
    const uint32_t length = header + uint32_t(payloadLength) + kTagSize;
    uint8_t *bytes = new uint8_t[length];
    std::memset(bytes, 0, header);
    bytes[0] = uint8_t(kVersion2 | (extensionWords != 0 ? kExtensionBit : 0));
    bytes[1] = marker ? kMarkerBit : 0;
    write16(bytes + 2, sequenceNumber);
    write32(bytes + 4, uint32_t(timestamp));
    write32(bytes + 8, ssrc);
    write32(bytes + 12, uint32_t(timestamp >> 32));
    write16(bytes + 18, extensionWords);
    if (extensionWords >= kSendTimestampWords) {
        // The low word goes first here, the reverse of the usual network order; getSendTimestamp
        // reads the two words back in the same order.
        write32(bytes + 20, uint32_t(uint64_t(sendTimestamp)));
        write32(bytes + 24, uint32_t(uint64_t(sendTimestamp) >> 32));
    }
    uint8_t *out = bytes + header;
    for (int i = 0; i < payloadCount; ++i) {
        if (payload[i].iov_len > 0) std::memcpy(out, payload[i].iov_base, payload[i].iov_len);
        out += payload[i].iov_len;
    }
    // The tag space is reserved from the start, so sealing needs no reallocation.
    std::memset(out, 0, kTagSize);
    return std::shared_ptr<RTPPacket>(new RTPPacket(bytes, length, false, true));
}

// Takes its own copy, so the caller's bytes may go away afterwards. Returns null for bytes that
// cannot hold a header and a tag.
std::shared_ptr<RTPPacket> RTPPacket::copy(const uint8_t *bytes, uint32_t length, bool encrypted) {
    if (!isValidLength(bytes, length)) return nullptr;
    uint8_t *own = new uint8_t[length];
    std::memcpy(own, bytes, length);
    return std::shared_ptr<RTPPacket>(new RTPPacket(own, length, encrypted, true));
}

// Wraps the caller's memory without owning it: the buffer must outlive the packet, and setters as
// well as crypt change it directly.
std::shared_ptr<RTPPacket> RTPPacket::overlay(uint8_t *bytes, uint32_t length, bool encrypted) {
    if (!isValidLength(bytes, length)) return nullptr;
    return std::shared_ptr<RTPPacket>(new RTPPacket(bytes, length, encrypted, false));
}

bool RTPPacket::isValidLength(const uint8_t *bytes, uint32_t length) {
    if (!bytes || length < kMinimumHeader) return false;
    const uint32_t header = headerSize(bytes, length);
    // headerSize returns the whole length when the header does not fit, so the first comparison
    // rejects that case and also keeps the subtraction from wrapping.
    return header < length && length - header >= kTagSize;
}

uint32_t RTPPacket::headerSize(const uint8_t *bytes, uint32_t length) {
    uint32_t required = kMinimumHeader;
    if (length >= kMinimumHeader) {
        required = kMinimumHeader + csrcBytes(bytes);
        // This check guarantees that the extension's word count, at ext + 2, can be read even
        // before its words are known to fit.
        if (length >= required) {
            const uint32_t ext = kFixedHeader + 4 + csrcBytes(bytes);
            // With two CSRC entries and a three-word extension, ext is 12 + 4 + 8 = 24 and the
            // header takes 24 + 4 + 12 = 40 bytes. With the extension bit clear it ends at 24.
            required = (bytes[0] & kExtensionBit) ? ext + 4 + 4u * read16(bytes + ext + 2) : ext;
            if (length >= required) return required;
        }
    }
    logLine(kLogWarning, "headerSize",
            "invalid header size:" + std::to_string(length) + "<" + std::to_string(required));
    return length;
}

uint16_t RTPPacket::sequenceNumber(const uint8_t *bytes, uint32_t length) {
    // Testing the length before touching the bytes lets callers pass a null pointer with length 0
    // and get 0 back. A zero result therefore does not tell a bad packet from a real number 0.
    if (length <= 11) {
        logLine(kLogInfo, "sequenceNumber", "Can't return sequence number for invalid packet");
        return 0;
    }
    return read16(bytes + 2);
}

uint64_t RTPPacket::timestamp(const uint8_t *bytes, uint32_t length) {
    if (length <= 11) {
        logLine(kLogInfo, "timestamp", "Can't return timestamp for invalid packet");
        return 0;
    }
    // The high word follows the CSRC list, so its position varies and needs a second length check.
    const uint32_t high = kFixedHeader + csrcBytes(bytes);
    if (length < high + 4) {
        logLine(kLogInfo, "timestamp", "Can't return timestamp MSB for invalid packet");
        return 0;
    }
    return uint64_t(read32(bytes + high)) << 32 | read32(bytes + 4);
}

uint32_t RTPPacket::ssrcIdentifier(const uint8_t *bytes, uint32_t length) {
    if (length <= 11) {
        logLine(kLogInfo, "ssrcIdentifier",
                "Can't return ssrc id for invalid packet invalid header size:" + std::to_string(length) + "<12");
        return 0;
    }
    return read32(bytes + 8);
}

uint16_t RTPPacket::sequenceNumber() const { return read16(mHeader + 2); }
bool RTPPacket::marker() const { return (mHeader[1] & kMarkerBit) != 0; }
uint8_t RTPPacket::payloadType() const { return mHeader[1] & kPayloadTypeMask; }
void RTPPacket::payloadType(uint8_t type) {
    // The marker shares this byte and has to survive the change.
    mHeader[1] = uint8_t((mHeader[1] & kMarkerBit) | (type & kPayloadTypeMask));
}
uint64_t RTPPacket::timestamp() const { return uint64_t(read32(mTimestampHigh)) << 32 | read32(mHeader + 4); }
uint32_t RTPPacket::ssrcIdentifier() const { return read32(mHeader + 8); }
bool RTPPacket::extensionFlag() const { return (mHeader[0] & kExtensionBit) != 0; }
// Without the flag, the bytes at mExtension already belong to the payload and must not be taken
// for a count.
uint16_t RTPPacket::extensionWords() const { return extensionFlag() ? read16(mExtension + 2) : 0; }

int64_t RTPPacket::getSendTimestamp() const {
    if (extensionWords() < kSendTimestampWords) return 0;
    return int64_t(uint64_t(read32(mExtension + 8)) << 32 | read32(mExtension + 4));
}

bool RTPPacket::isTransmitIndexSupported() const { return extensionWords() >= kTransmitIndexWords; }

uint32_t RTPPacket::transmitIndex() const { return isTransmitIndexSupported() ? read32(mExtension + 12) : 0; }

void RTPPacket::transmitIndex(uint32_t index) {
    // Silently does nothing when the extension is too short, as a write would land in the payload.
    if (isTransmitIndexSupported()) write32(mExtension + 12, index);
}

// The caller receives an array from new[] and has to release it with delete[].
void RTPPacket::serialize(uint8_t **bytes, uint32_t *length) const {
    *bytes = new uint8_t[mLength];
    std::memcpy(*bytes, mBytes, mLength);
    *length = mLength;
}

void RTPPacket::serialize(std::vector<uint8_t> &out) const { out.assign(mBytes, mBytes + mLength); }

bool RTPPacket::encryptAES_GCM(const CryptoKeyData &key) { return crypt(key, true); }
bool RTPPacket::decryptAES_GCM(const CryptoKeyData &key) { return crypt(key, false); }

// Seals or opens the packet in place. Asking for the state it is already in succeeds without work.
// On failure the payload and mEncrypted stay as they were, so a failed decryption can be tried
// again with another key.
bool RTPPacket::crypt(const CryptoKeyData &keyData, bool encrypt) {
    const char *operation = encrypt ? "encryptAES_GCM" : "decryptAES_GCM";
    const char *signature = encrypt ? "bool Oxad::RTPPacket::encryptAES_GCM(const Oxad::CryptoKeyData &)"
                                    : "bool Oxad::RTPPacket::decryptAES_GCM(const Oxad::CryptoKeyData &)";
    if (mEncrypted == encrypt) return true;
    const std::vector<unsigned char> &iv = keyData.ivBytes();
    // A longer IV is accepted, but only its first 12 bytes are used.
    if (iv.size() < kNonceSize) {
        logLine(kLogInfo, operation, "invalidSaltSize");
        return false;
    }
    const std::vector<unsigned char> &key = keyData.keyBytes();
    const EVP_CIPHER *cipher = cipherFor(key.size());
    if (!cipher) {
        logLine(kLogInfo, operation, "invalidKeySize");
        return false;
    }
    // The IV with the SSRC and the sequence number laid in, least
    // significant byte first.
    uint8_t nonce[kNonceSize];
    std::memcpy(nonce, iv.data(), kNonceSize);
    const uint32_t ssrc = ssrcIdentifier();
    const uint16_t sequence = sequenceNumber();
    // For SSRC 0x11223344, bytes 2 to 5 are XORed with 44, 33, 22, 11; for sequence number 0x0102,
    // bytes 10 and 11 with 02 and 01. Both ends must mix them identically or the tag will not
    // match.
    for (int i = 0; i < 4; ++i) nonce[2 + i] ^= uint8_t(ssrc >> (8 * i));
    nonce[10] ^= uint8_t(sequence);
    nonce[11] ^= uint8_t(sequence >> 8);

    EVP_CIPHER_CTX *context = cipherContext();
    if (!context) {
        CryptoKeyUtil::logOpenSSLError(signature);
        return false;
    }
    // The output goes to scratch first, so the packet's payload is replaced only once every step
    // has succeeded.
    std::vector<uint8_t> scratch(mPayloadLength + EVP_MAX_BLOCK_LENGTH);
    int produced = 0;
    int finished = 0;
    const int init = encrypt ? EVP_EncryptInit_ex(context, cipher, nullptr, nullptr, nullptr)
                             : EVP_DecryptInit_ex(context, cipher, nullptr, nullptr, nullptr);
    // The cipher is chosen first, without key or nonce, because the nonce length has to be set
    // before the nonce is supplied.
    if (init != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) != 1) {
        CryptoKeyUtil::logOpenSSLError(signature);
        return false;
    }
    if (encrypt) {
        // The update without an output buffer feeds the header in as authenticated but unencrypted
        // data. Changing any header field afterwards, the transmit index included, makes
        // decryption fail. The second update overwrites produced, which then counts payload bytes
        // only.
        if (EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), nonce) != 1 ||
            EVP_EncryptUpdate(context, nullptr, &produced, mHeader, int(mHeaderLength)) != 1 ||
            EVP_EncryptUpdate(context, scratch.data(), &produced, mPayload, int(mPayloadLength)) != 1 ||
            EVP_EncryptFinal_ex(context, scratch.data() + produced, &finished) != 1 ||
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(kTagSize), mTag) != 1) {
            CryptoKeyUtil::logOpenSSLError(signature);
            return false;
        }
        if (mPayloadLength > 0) std::memcpy(mPayload, scratch.data(), mPayloadLength);
        mEncrypted = true;
        return true;
    }
    // The received tag must be handed over before the final step, which compares it with the
    // computed one.
    if (EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(context, nullptr, &produced, mHeader, int(mHeaderLength)) != 1 ||
        EVP_DecryptUpdate(context, scratch.data(), &produced, mPayload, int(mPayloadLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(kTagSize), mTag) != 1) {
        CryptoKeyUtil::logOpenSSLError(signature);
        return false;
    }
    // Until this succeeds the decrypted bytes in scratch are unverified and must not reach
    // mPayload.
    if (EVP_DecryptFinal_ex(context, scratch.data() + produced, &finished) != 1) {
        logLine(kLogWarning, operation, "verification failed");
        return false;
    }
    if (mPayloadLength > 0) std::memcpy(mPayload, scratch.data(), mPayloadLength);
    mEncrypted = false;
    return true;
}

}  // namespace Oxad
