// The fetcher of a directive's attachment: the bytes the cloud link writes
// into it, read as they arrive; raw 16-bit stereo PCM when a sample rate is
// given, else media for the track to demultiplex.
#ifndef LYRANT_AUDIO_FETCHERS_QVX_ATTACHMENT_AUDIO_FETCHER_H
#define LYRANT_AUDIO_FETCHERS_QVX_ATTACHMENT_AUDIO_FETCHER_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "clientsdk/core/Attachment.h"
#include "lyrant/AudioFetcher.h"
#include "qvxattachfetch_export.h"

namespace lyrant {
namespace audioFetchers {

class QVXATTACHFETCH_EXPORT QvxAttachmentAudioFetcher : public AudioFetcher {
public:
    using AttachmentReader = orlinClientSDK::qvxCommon::qvx::attachment::AttachmentReader;

    // `sampleRateHz` -1: the attachment is not raw PCM.
    QvxAttachmentAudioFetcher(std::shared_ptr<AttachmentReader> reader, int32_t sampleRateHz,
                              const std::string &sourceId, const std::string &playerName,
                              std::weak_ptr<AudioFetcherObserver> observer);
    ~QvxAttachmentAudioFetcher() override;

    // A fetcher of the same attachment from its first byte (they share the
    // reader: the clone is for a repeat, after this one is done).
    std::shared_ptr<AudioFetcher> clone() override;
    void startFetch() override;
    // Ends a read waiting for bytes (it answers 0); a later start reads on.
    void stopFetch() override;
    // Waits for bytes; 0 once the attachment is closed and read whole (the
    // fetch is then complete), -1 when it failed (reported once).
    int32_t readData(uint8_t *buffer, int32_t capacity) override;
    // Positions within the bytes written so far; the size is unknown.
    int64_t seekTo(int64_t offset, int32_t whence) override;
    // Raw PCM only: reading goes on at the offset's byte, which becomes the
    // start offset.
    bool setFetchOffset(int64_t offsetMs) override;
    int64_t getStartOffsetInMs() override;
    // An attachment arrives as a stream: the track never seeks in it.
    bool isSeekable() override { return false; }
    bool isSeekableMidPlayback() override { return false; }

private:
    QvxAttachmentAudioFetcher(std::shared_ptr<AttachmentReader> reader, int32_t sampleRateHz,
                              const std::string &sourceId, const std::string &playerName,
                              std::weak_ptr<AudioFetcherObserver> observer, bool fromStart);
    bool moveTo(int64_t position);
    void fail(AttachmentReader::ReadStatus status);

    const std::shared_ptr<AttachmentReader> mReader;
    const std::weak_ptr<AudioFetcherObserver> mObserverCopy;
    const int32_t mRate;
    std::mutex mMutex;
    int64_t mPosition = 0;
    bool mRewind;
    std::atomic<bool> mStopped{false};
    std::atomic<bool> mFailed{false};
    std::atomic<int64_t> mOffsetMs{0};
};

}  // namespace audioFetchers
}  // namespace lyrant

#endif
