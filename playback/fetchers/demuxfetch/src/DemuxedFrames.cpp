/*
 * Pulls demuxed chunks from the session now in the slot and turns each into an engine frame with
 * its own copy of the bytes and a descriptor of its stream. A read that ends because the session
 * was replaced is repeated on the new one, so the reader sees one unbroken stream. Failures are
 * reported through the session and then look like an end to the caller. The descriptor is reused
 * until the stream changes, and that state has no lock because one thread reads. The owner and the
 * tag delegate have a mutex each, as other threads may change them during a read.
 */
#include "DemuxedFrames.h"

#include <cstring>
#include <string>

#include "lyrant/Log.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace lyrant {
namespace audioFetchers {

namespace {

const char *const kComponent = "DemuxedFrames";
constexpr int kGoOn = 0;
constexpr int kEnd = 1;

// The copy of a stream's parameters a descriptor carries, freed with the
// last frame that carries it.
class StreamDescriptor : public MediaDescriptor {
public:
    // Takes ownership of the copy. The base class is handed only the raw pointer, so the
    // parameters live as long as this descriptor does.
    explicit StreamDescriptor(AVCodecParameters *copy)
        : mCopy(copy, [](AVCodecParameters *p) { avcodec_parameters_free(&p); }) {
        setCodecParameters(mCopy.get());
    }

private:
    std::shared_ptr<AVCodecParameters> mCopy;
};

// Compares what a decoder is set up with: codec, sample rate, channel count and extradata. A
// change from 44100 to 48000 is a new stream, while a differing bit rate alone is not. The sizes
// are compared first, so memcmp stays within both buffers, and with size 0 it is skipped because
// the pointers may be null.
bool sameStream(const AVCodecParameters &a, const AVCodecParameters &b) {
    if (a.codec_id != b.codec_id || a.sample_rate != b.sample_rate ||
        a.ch_layout.nb_channels != b.ch_layout.nb_channels || a.extradata_size != b.extradata_size) {
        return false;
    }
    return a.extradata_size == 0 || std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0;
}

}  // namespace

std::shared_ptr<MediaSession> SessionSlot::get() const {
    std::lock_guard<std::mutex> guard(mMutex);
    // The caller gets a share of the ownership, so the session stays alive for it even if it is
    // replaced right after.
    return mSession;
}

std::shared_ptr<MediaSession> SessionSlot::replace(std::shared_ptr<MediaSession> session) {
    std::lock_guard<std::mutex> guard(mMutex);
    // The old session leaves through the parameter and is returned, so it is not destroyed under
    // the lock. Its destructor stops the library's fetcher, which could hold up every reader of
    // the slot.
    std::swap(mSession, session);
    return session;
}

DemuxedFrames::DemuxedFrames(std::shared_ptr<SessionSlot> slot, AudioFetcher &owner)
    : mSlot(std::move(slot)), mOwner(&owner) {}

void DemuxedFrames::setTagStripDelegate(std::shared_ptr<TagStripDelegate> delegate) {
    std::lock_guard<std::mutex> guard(mDelegateMutex);
    mTagStripDelegate = std::move(delegate);
}

void DemuxedFrames::detach() {
    std::lock_guard<std::mutex> guard(mOwnerMutex);
    mOwner = nullptr;
}

Media::Demuxer::TagStripper DemuxedFrames::tagStripper(const std::shared_ptr<MediaSession> &) {
    // The delegate is copied under the lock and called without it. The returned function holds its
    // own reference, so a delegate replaced during a read stays valid until that read is done.
    std::shared_ptr<TagStripDelegate> delegate;
    {
        std::lock_guard<std::mutex> guard(mDelegateMutex);
        delegate = mTagStripDelegate;
    }
    if (!delegate) return nullptr;
    // The library passes the tags found on to the observer as metadata.
    return [delegate](unsigned char *data, unsigned int &size, std::list<std::map<std::string, std::string>> &found) {
        int left = static_cast<int>(size);
        TagMaps tags;
        delegate->stripTags(data, left, tags);
        // The delegate's answer may only shrink the chunk. From 4096 bytes, an answer of 4000
        // gives 4000, -1 gives 0 and 5000 stays at 4096.
        size = left < 0 ? 0u : std::min(size, static_cast<unsigned int>(left));
        found.insert(found.end(), tags.begin(), tags.end());
        return !tags.empty();
    };
}

std::shared_ptr<MediaDescriptor> DemuxedFrames::descriptorFor(const MediaSession *session,
                                                              const AVCodecParameters *parameters) {
    // Equal addresses are not enough, since the parameters behind the same pointer may have been
    // rewritten, so the contents are compared with the copy as well. The stored pointers are only
    // compared and never followed, as what they point to may be gone with its session.
    const bool same = mDescriptor && session == mDescribedSession && parameters == mDescribedParameters && parameters &&
                      sameStream(*parameters, *mDescriptor->getCodecParameters());
    if (same) return mDescriptor;
    mDescribedSession = session;
    mDescribedParameters = parameters;
    AVCodecParameters *copy = avcodec_parameters_alloc();
    if (!copy || !parameters || avcodec_parameters_copy(copy, parameters) < 0) {
        // Freeing accepts a null copy, so one path serves all three failures. Without a descriptor
        // the next call cannot match and tries the copy again.
        avcodec_parameters_free(&copy);
        mDescriptor.reset();
        return nullptr;
    }
    mDescriptor = std::make_shared<StreamDescriptor>(copy);
    return mDescriptor;
}

int DemuxedFrames::getNextFrameImpl(MediaFramePtr &out) {
    out.reset();
    Media::Demuxer::DemuxerInterface::DemuxerDataChunkPtr chunk;
    std::shared_ptr<MediaSession> session;
    std::shared_ptr<Media::Demuxer::DemuxedFrameSourceImpl> source;
    int status = Media::Demuxer::DemuxedFrameSourceInterface::kEndOfStream;
    for (;;) {
        // The slot is read anew in each round, and the local pointer keeps the session alive
        // through a blocking read even if a restart drops it meanwhile.
        session = mSlot->get();
        source = session ? session->frameSource() : nullptr;
        if (!source) return kEnd;
        status = source->getNextFrame(chunk, tagStripper(session));
        // A restart ended the read of the fetch it replaced: the new one goes on.
        if (status == Media::Demuxer::DemuxedFrameSourceInterface::kFrame || mSlot->get() == session) break;
    }
    if (status == Media::Demuxer::DemuxedFrameSourceInterface::kEndOfStream) return kEnd;
    if (status != Media::Demuxer::DemuxedFrameSourceInterface::kFrame) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "getNextFrame").kv("status", status));
        session->reportStreamError();
        return kEnd;
    }
    // The library may return the frame status without a chunk. The caller then gets 0 and an empty
    // frame, which means ask again and not the end.
    if (!chunk) return kGoOn;
    auto descriptor =
        descriptorFor(session.get(), static_cast<const AVCodecParameters *>(source->getOpaqueFormatDescriptor()));
    if (!descriptor) {
        LogEntry::log(LogLevel::ERROR, LogEntry(kComponent, "getNextFrame").kv("reason", "noCodecParameters"));
        session->reportStreamError();
        return kEnd;
    }
    const auto *data = chunk->getData();
    const int size = chunk->getSize();
    // The bytes are copied because the frame outlives the chunk. A negative size counts as 0 and
    // gives an empty frame.
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + (size > 0 ? size : 0));
    out = std::make_shared<MediaFrame>(std::move(descriptor), std::move(bytes));
    out->setTimestampNs(chunk->getPts());
    out->setDurationNs(chunk->getDuration());
    // The lock is held during the call, so detach() waits for it to finish and the owner cannot be
    // destroyed in the middle of it.
    std::lock_guard<std::mutex> guard(mOwnerMutex);
    if (mOwner) mOwner->maybeFetchStarted();
    return kGoOn;
}

bool DemuxedFrames::seekImpl(int64_t targetMs) {
    // True means that the seek was handed over, not that it is done. It goes to the session now in
    // the slot, so a restart before the next read leaves it behind with the old session.
    if (targetMs < 0) return false;
    auto session = mSlot->get();
    auto source = session ? session->frameSource() : nullptr;
    if (!source) return false;
    // Carried out by the next read, on the reading thread.
    source->seekToTime(std::chrono::milliseconds(targetMs));
    return true;
}

}  // namespace audioFetchers
}  // namespace lyrant
