#include "media/playlists/Decryption.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kManagerTag = "DecryptionManager";
const char *const kAesTag = "AES128Decrypter";
constexpr size_t kErrorTextSize = 256;
const uint8_t kEncryptedAudioEntry[] = {'e', 'n', 'c', 'a'};
const uint8_t kClearAudioEntry[] = {'m', 'p', '4', 'a'};

void logDecryptFailed(const char *reason) {
    const unsigned long code = ERR_get_error();
    char text[kErrorTextSize] = {};
    ERR_error_string_n(code, text, sizeof text);
    Common::log(Common::LOG_ERROR,
                LogEntry(kAesTag, "logDecryptFailed").add("reason", reason).add("error", code).add("message", text));
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
}  // namespace

AES128Decrypter::AES128Decrypter(std::vector<uint8_t> key, std::vector<uint8_t> iv, bool padding)
    : mKey(std::move(key)), mIv(std::move(iv)), mPadding(padding) {}

bool AES128Decrypter::decrypt(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) const {
    if (out == nullptr) {
        Common::log(Common::LOG_ERROR, LogEntry(kAesTag, "decrypt").add("reason", "nullDecryptedData"));
        return false;
    }
    return decryptRange(in.data(), in.size(), out);
}

bool AES128Decrypter::decryptRange(const uint8_t *data, size_t size, std::vector<uint8_t> *out) const {
    // A short key or IV would make OpenSSL read past the vectors.
    if (mKey.size() < kBlockSize || mIv.size() < kBlockSize) {
        logDecryptFailed("unableToInitializeDecryption");
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context) {
        logDecryptFailed("EVPContextIsNULL");
        return false;
    }
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, mKey.data(), mIv.data()) != 1) {
        logDecryptFailed("unableToInitializeDecryption");
        return false;
    }
    EVP_CIPHER_CTX_set_padding(context.get(), mPadding ? 1 : 0);
    std::vector<uint8_t> clear(size + kBlockSize);
    int produced = 0;
    if (EVP_DecryptUpdate(context.get(), clear.data(), &produced, data, static_cast<int>(size)) != 1) {
        logDecryptFailed("unableToDecryptUpdate");
        return false;
    }
    int last = 0;
    if (EVP_DecryptFinal_ex(context.get(), clear.data() + produced, &last) != 1) {
        logDecryptFailed("unableToDecryptFinalize");
        return false;
    }
    clear.resize(static_cast<size_t>(produced + last));
    *out = std::move(clear);
    return true;
}

DecryptionManager::DecryptionManager(std::shared_ptr<EncryptionInfo> info, DecryptorSink *sink, size_t maxInputBytes)
    : mSink(sink), mMaxInputBytes(maxInputBytes) {
    reInitialize(std::move(info));
    mInput.reserve(std::min(kInputReserve, maxInputBytes));
    mMediaInitSection.reserve(kInitSectionReserve);
}

void DecryptionManager::reInitialize(std::shared_ptr<EncryptionInfo> info) {
    mInfo = std::move(info);
    mOutput.clear();
    mEncrypted = mInfo && !mInfo->key.empty();
    mInput.clear();
}

bool DecryptionManager::append(std::vector<uint8_t> &target, const std::vector<char> &chunk) {
    const size_t total = target.size() + chunk.size();
    if (total > mMaxInputBytes) {
        Common::log(Common::LOG_ERROR, LogEntry(kManagerTag, "readChunkToVector")
                                           .add("reason", "segmentTooLargeToDecrypt")
                                           .add("size", total)
                                           .add("maxEncryptedSegmentBytes", mMaxInputBytes));
        std::vector<uint8_t>().swap(target);
        return false;
    }
    try {
        if (total > target.capacity()) target.reserve(target.capacity() + kInputGrowth);
        target.insert(target.end(), chunk.begin(), chunk.end());
    } catch (const std::exception &) {
        Common::log(Common::LOG_ERROR, LogEntry(kManagerTag, "readChunkToVector")
                                           .add("reason", "inputDataExceedsMaxVectorCapacity")
                                           .add("size", total));
        return false;
    }
    return true;
}

bool DecryptionManager::readChunk(const std::vector<char> &chunk) { return append(mInput, chunk); }

bool DecryptionManager::readMediaInitSection(const std::vector<char> &chunk) { return append(mMediaInitSection, chunk); }

bool DecryptionManager::decrypt() {
    const char *const event = "decrypt";
    if (!mInfo || mInfo->key.empty() || mInfo->iv.empty()) {
        Common::log(Common::LOG_ERROR, LogEntry(kManagerTag, event)
                                           .add("reason", "keyOrIVEmpty")
                                           .add("keySize", mInfo ? mInfo->key.size() : 0)
                                           .add("ivSize", mInfo ? mInfo->iv.size() : 0));
        return false;
    }
    std::unique_ptr<DecrypterInterface> decrypter;
    if (mInfo->type == EncryptionInfo::SAMPLE_AES) {
        decrypter.reset(new SampleAESDecrypter(mInfo->key, mInfo->iv));
    } else if (mInfo->type == EncryptionInfo::AES_128) {
        decrypter.reset(new AES128Decrypter(mInfo->key, mInfo->iv, true));
    } else {
        Common::log(Common::LOG_ERROR, LogEntry(kManagerTag, event)
                                           .add("reason", "unexpectedEncryptionType")
                                           .add("type", static_cast<int>(mInfo->type)));
        return false;
    }
    if (!mMediaInitSection.empty()) decrypter->writeToMediaInitSection(mMediaInitSection);
    if (!decrypter->decrypt(mInput, &mOutput)) {
        mOutput.clear();
        mWritten = 0;
        return false;
    }
    mWritten = 0;
    std::vector<uint8_t>().swap(mInput);
    return true;
}

unsigned DecryptionManager::writeChunkToSink() {
    const size_t n = std::min(mOutput.size() - mWritten, kSinkPieceSize);
    const std::vector<char> piece(mOutput.begin() + mWritten, mOutput.begin() + mWritten + static_cast<long>(n));
    if (mSink == nullptr || !mSink->writeDecryptedChunk(piece)) {
        Common::log(Common::LOG_ERROR,
                    LogEntry(kManagerTag, "writeChunkToSink").add("reason", "failedWritingDecryptedBytesToBufferQueue"));
        return 0;
    }
    mWritten += static_cast<uint32_t>(n);
    if (mWritten == mOutput.size()) {
        mOutput.clear();
        mWritten = 0;
    }
    return static_cast<unsigned>(n);
}

unsigned DecryptionManager::writeRange(const uint8_t *data, size_t size) {
    for (size_t offset = 0; offset < size;) {
        const size_t n = std::min(size - offset, kSinkPieceSize);
        const std::vector<char> piece(data + offset, data + offset + n);
        if (mSink == nullptr || !mSink->writeDecryptedChunk(piece)) {
            Common::log(Common::LOG_ERROR, LogEntry(kManagerTag, "writeDataToSink").add("reason", "unableToWrite"));
            return 0;
        }
        offset += n;
    }
    return static_cast<unsigned>(size);
}

unsigned DecryptionManager::writeDataToSink(const std::vector<uint8_t> &data) { return writeRange(data.data(), data.size()); }

unsigned DecryptionManager::flushDataToSink() {
    const size_t remaining = mOutput.size() - mWritten;
    const unsigned written = writeRange(mOutput.data() + mWritten, remaining);
    if (written == remaining) {
        mOutput.clear();
        mWritten = 0;
    }
    return written;
}

unsigned DecryptionManager::writeMediaInitSection() {
    if (mMediaInitSection.empty()) return 0;
    transcodeMediaInitSection();
    return writeDataToSink(mMediaInitSection);
}

void DecryptionManager::transcodeMediaInitSection() {
    const size_t length = sizeof kEncryptedAudioEntry;
    size_t i = 0;
    while (i + length < mMediaInitSection.size()) {
        if (std::equal(kEncryptedAudioEntry, kEncryptedAudioEntry + length, mMediaInitSection.begin() + i)) {
            std::copy(kClearAudioEntry, kClearAudioEntry + length, mMediaInitSection.begin() + i);
            i += length;
        } else {
            ++i;
        }
    }
}

}  // namespace Sourcer
}  // namespace Media
