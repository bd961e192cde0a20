/*
 * Feeds PCM from a named FIFO to a caller that pulls it block by block, and derives time stamps
 * from the bytes already handed out. The constructor makes and opens the FIFO, getData sleeps in
 * poll on the FIFO and an event descriptor, and interrupt ends that sleep. End of stream, error
 * and interruption all come back as -1. A call to close is just counted; the descriptors stay open
 * until the destructor.
 */
#include "oxad/testing/FifoAudioPuller.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Oxad {
namespace test {

FifoAudioPuller::FifoAudioPuller(const std::string &path, const AudioMetadata &metadata, uint64_t firstPts)
    : mMetadata(metadata), mFirstPts(firstPts) {
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return;
    // O_NONBLOCK lets the open return before a writer exists; a blocking open would hang the
    // constructor.
    mFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FifoAudioPuller::~FifoAudioPuller() {
    if (mFd >= 0) ::close(mFd);
    if (mWake >= 0) ::close(mWake);
}

FifoAudioPuller::AudioMetadata FifoAudioPuller::pcm(uint32_t rate, uint64_t channelLayout) {
    AudioMetadata metadata;
    metadata.mimeType = "audio/x-raw";
    metadata.format.encoding = Input::PCM;
    metadata.format.sampleFormat = kSampleFormatS16;
    metadata.format.channelLayout = channelLayout;
    metadata.format.sampleRate = rate;
    return metadata;
}

int FifoAudioPuller::getData(uint8_t *buffer, int capacity, uint64_t *pts) {
    if (mFd < 0 || capacity <= 0) return -1;
    // Until a writer has come, poll waits; once it has gone, the FIFO ends.
    for (;;) {
        if (mInterrupted) return -1;
        pollfd fds[2] = {{mFd, POLLIN, 0}, {mWake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (mInterrupted || (fds[1].revents & POLLIN)) return -1;
        const ssize_t n = read(mFd, buffer, size_t(capacity));
        if (n > 0) {
            const int32_t frame = mMetadata.format.bytesPerFrame();
            // Stamped before the count grows, so it names the block's first frame: with 4-byte
            // frames, a first stamp of 1000 and 4096 bytes delivered, it is 2024.
            if (mFirstPts != kNoPts && pts && frame > 0) *pts = mFirstPts + mBytesDelivered / uint64_t(frame);
            mBytesDelivered += uint64_t(n);
            return int(n);
        }
        if (n == 0) return -1;
        if (errno != EAGAIN && errno != EINTR) return -1;
    }
}

void FifoAudioPuller::interrupt() {
    mInterrupted = true;
    if (mWake >= 0) {
        // Nothing reads the counter back, so the descriptor stays readable and later polls return
        // at once too.
        const uint64_t one = 1;
        (void)!write(mWake, &one, sizeof one);
    }
}

void FifoAudioPuller::close() { ++mCloseCalls; }

}  // namespace test
}  // namespace Oxad
