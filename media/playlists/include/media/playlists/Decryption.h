// Decryption of encrypted HLS segments: whole-segment AES-128-CBC and
// SAMPLE-AES (only the audio samples encrypted), on OpenSSL's EVP cipher
// interface. A segment is collected whole, decrypted in one step and then
// handed to the sink in bounded pieces at the caller's pace.
#ifndef MEDIA_PLAYLISTS_DECRYPTION_H
#define MEDIA_PLAYLISTS_DECRYPTION_H

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lyrant_media_export.h"
#include "media/playlists/PlaylistEntry.h"

namespace Media {
namespace Sourcer {

class LYRANT_MEDIA_EXPORT DecrypterInterface {
public:
    virtual ~DecrypterInterface() = default;
    virtual bool writeToMediaInitSection(const std::vector<uint8_t> &section) = 0;
    virtual bool decrypt(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) const = 0;
};

class LYRANT_MEDIA_EXPORT AES128Decrypter : public DecrypterInterface {
public:
    static constexpr size_t kBlockSize = 16;

    // The first 16 bytes of key and iv are used; padding removes (and
    // requires) PKCS#7 padding.
    AES128Decrypter(std::vector<uint8_t> key, std::vector<uint8_t> iv, bool padding);
    bool writeToMediaInitSection(const std::vector<uint8_t> &) override { return true; }
    bool decrypt(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) const override;

protected:
    // Decrypts [data, data + size) with a fresh cipher context.
    bool decryptRange(const uint8_t *data, size_t size, std::vector<uint8_t> *out) const;

private:
    std::vector<uint8_t> mKey;
    std::vector<uint8_t> mIv;
    bool mPadding;
};

class LYRANT_MEDIA_EXPORT SampleAESDecrypter : public AES128Decrypter {
public:
    SampleAESDecrypter(std::vector<uint8_t> key, std::vector<uint8_t> iv);
    bool writeToMediaInitSection(const std::vector<uint8_t> &section) override;
    bool decrypt(const std::vector<uint8_t> &in, std::vector<uint8_t> *out) const override;
    std::vector<uint8_t> prependMediaInitSection(const std::vector<uint8_t> &in) const;
    void logAVError(const std::string &event, const std::string &reason, int averror) const;

private:
    // Decrypts the whole blocks of one AAC sample in place.
    bool decryptSample(uint8_t *data, size_t size, bool fragmented) const;

    std::vector<uint8_t> mMediaInitSection;
};

// The in-memory byte source behind a libavformat I/O context.
class LYRANT_MEDIA_EXPORT FFMpegInputBuffer {
public:
    explicit FFMpegInputBuffer(std::vector<uint8_t> data) : mData(std::move(data)) {}
    int read(int size, uint8_t *buffer);
    int64_t getSize() const { return static_cast<int64_t>(mData.size()); }
    bool setOffset(int64_t offset);
    int64_t getOffset() const { return mOffset; }

    static int readCallback(void *opaque, uint8_t *buffer, int size);
    static int64_t seekCallback(void *opaque, int64_t offset, int whence);

private:
    std::vector<uint8_t> mData;
    int64_t mOffset = 0;
};

class LYRANT_MEDIA_EXPORT DecryptionManager {
public:
    static constexpr size_t kSinkPieceSize = 16368;
    static constexpr size_t kInputReserve = 131072;
    static constexpr size_t kInputGrowth = 65536;
    static constexpr size_t kInitSectionReserve = 2048;

    class DecryptorSink {
    public:
        virtual ~DecryptorSink() = default;
        virtual bool writeDecryptedChunk(const std::vector<char> &bytes) = 0;
    };

    // `maxInputBytes`: the most of one segment (or initialization section)
    // held to be decrypted; a larger one is refused.
    DecryptionManager(std::shared_ptr<EncryptionInfo> info, DecryptorSink *sink,
                      size_t maxInputBytes = std::numeric_limits<size_t>::max());
    virtual ~DecryptionManager() = default;

    void reInitialize(std::shared_ptr<EncryptionInfo> info);
    std::shared_ptr<EncryptionInfo> getEncryptionInfo() const { return mInfo; }
    bool isEncrypted() const { return mEncrypted; }
    bool readChunk(const std::vector<char> &chunk);
    bool readMediaInitSection(const std::vector<char> &chunk);
    void clearMediaInitSection() { mMediaInitSection.clear(); }
    bool decrypt();
    bool hasDecryptedData() const { return !mOutput.empty() && mWritten != mOutput.size(); }
    unsigned writeChunkToSink();
    unsigned flushDataToSink();
    unsigned writeDataToSink(const std::vector<uint8_t> &data);
    unsigned writeMediaInitSection();
    void transcodeMediaInitSection();

private:
    unsigned writeRange(const uint8_t *data, size_t size);
    bool append(std::vector<uint8_t> &target, const std::vector<char> &chunk);

    std::shared_ptr<EncryptionInfo> mInfo;
    DecryptorSink *mSink;
    std::vector<uint8_t> mInput;
    std::vector<uint8_t> mOutput;
    std::vector<uint8_t> mMediaInitSection;
    bool mEncrypted = false;
    uint32_t mWritten = 0;
    size_t mMaxInputBytes;
};

}  // namespace Sourcer
}  // namespace Media

#endif
