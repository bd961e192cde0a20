// The attachment fetcher over the SDK's in-process attachments: raw PCM
// arriving in pieces is read unchanged at the rate given, a read waits for
// bytes and ends when the attachment is closed, a failed reader is
// reported once, clones and restarts at an offset, and the track plays
// the raw PCM as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "clientsdk/cloud/Attachments.h"
#include "lyrant/FetcherResource.h"
#include "lyrant/audioFetchers/QvxAttachmentAudioFetcher.h"
#include "lyrant/testing/FetcherSupport.h"
#include "lyrant/testing/MediaFixtures.h"
#include "lyrant/testing/TrackSupport.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

using namespace lyrant;
using lyrant::audioFetchers::QvxAttachmentAudioFetcher;
namespace lt = lyrant::testing;
namespace att = orlinClientSDK::qvxCommon::qvx::attachment;
using Kind = lt::RecordingFetcherObserver::Kind;

namespace {

std::string pcmBytes(size_t count) {
    std::string made(count, '\0');
    for (size_t i = 0; i < count; ++i) made[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    return made;
}

// A reader that fails as the SDK's does on an internal error.
class BrokenReader : public att::AttachmentReader {
public:
    std::size_t read(void *, std::size_t, ReadStatus *status, std::chrono::milliseconds) override {
        *status = ReadStatus::ERROR_INTERNAL;
        return 0;
    }
    bool seek(uint64_t) override { return false; }
    uint64_t getNumUnreadBytes() override { return 0; }
    void close(ClosePoint) override {}
};

// The SDK's reader, telling when one of its reads waited for bytes and ran
// out of time empty: the fetcher reading it is then inside its wait for
// more, where a close or a stop has to reach it.
class WatchedReader : public att::AttachmentReader {
public:
    explicit WatchedReader(std::shared_ptr<att::AttachmentReader> inner) : mInner(std::move(inner)) {}
    std::size_t read(void *buffer, std::size_t size, ReadStatus *status, std::chrono::milliseconds timeout) override {
        const std::size_t got = mInner->read(buffer, size, status, timeout);
        if (got == 0 && *status == ReadStatus::OK_TIMEDOUT) mWaitedEmpty = true;
        return got;
    }
    bool seek(uint64_t offset) override { return mInner->seek(offset); }
    uint64_t getNumUnreadBytes() override { return mInner->getNumUnreadBytes(); }
    void close(ClosePoint point) override { mInner->close(point); }

    // Whether a read waited empty (bounded).
    bool waitUntilAReadWaitedEmpty() {
        return port::testing::eventually([this] { return mWaitedEmpty.load(); }, kEventLimit);
    }

private:
    static constexpr std::chrono::milliseconds kEventLimit{20000};
    std::shared_ptr<att::AttachmentReader> mInner;
    std::atomic<bool> mWaitedEmpty{false};
};

class AttachmentFetcherTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (writer) writer->close();
        if (feeder.joinable()) feeder.join();
    }
    std::shared_ptr<QvxAttachmentAudioFetcher> fetcher(
        int32_t rate, att::AttachmentReader::Policy policy = att::AttachmentReader::Policy::BLOCKING) {
        std::shared_ptr<att::AttachmentReader> reader = attachment->createReader(policy);
        return std::make_shared<QvxAttachmentAudioFetcher>(reader, rate, "src-4", "speech", observer);
    }
    // Writes `bytes` in pieces of `piece` from a thread of its own, then
    // closes the attachment unless told not to.
    void feed(std::string bytes, size_t piece, bool close = true) {
        feeder = std::thread([this, bytes, piece, close] {
            for (size_t at = 0; at < bytes.size(); at += piece) {
                auto status = att::AttachmentWriter::WriteStatus::OK;
                writer->write(bytes.data() + at, std::min(piece, bytes.size() - at), &status,
                              std::chrono::milliseconds(0));
                std::this_thread::yield();
            }
            if (close) writer->close();
        });
    }

    std::shared_ptr<att::InProcessAttachment> attachment = std::make_shared<att::InProcessAttachment>("dir-1:audio");
    std::unique_ptr<att::AttachmentWriter> writer = attachment->createWriter();
    std::thread feeder;
    std::shared_ptr<lt::RecordingFetcherObserver> observer = std::make_shared<lt::RecordingFetcherObserver>();
};

// Pieces of odd sizes, read by a blocking and a non-blocking reader: the
// bytes come out unchanged, started and complete once.
TEST_F(AttachmentFetcherTest, RawPcmArrivesUnchanged) {
    for (auto policy : {att::AttachmentReader::Policy::BLOCKING, att::AttachmentReader::Policy::NON_BLOCKING}) {
        SCOPED_TRACE(static_cast<int>(policy));
        attachment = std::make_shared<att::InProcessAttachment>("dir-1:audio");
        writer = attachment->createWriter();
        observer = std::make_shared<lt::RecordingFetcherObserver>();
        auto f = fetcher(24000, policy);
        EXPECT_EQ(24000, f->getSampleRateHz());
        EXPECT_FALSE(f->prepareFetch());
        EXPECT_FALSE(f->isSeekable());
        const std::string pcm = pcmBytes(96003);
        feed(pcm, 1001);
        EXPECT_TRUE(lt::readToEnd(*f, 4096) == pcm);
        feeder.join();
        EXPECT_EQ(1u, observer->count(Kind::Started));
        EXPECT_EQ(1u, observer->count(Kind::Complete));
        EXPECT_EQ(0u, observer->count(Kind::Error));
    }
}

TEST_F(AttachmentFetcherTest, WithoutARateItIsNoRawPcm) {
    auto f = fetcher(-1);
    EXPECT_LE(f->getSampleRateHz(), 0);
    EXPECT_FALSE(f->setFetchOffset(500));
}

// A read waiting for bytes ends when the attachment is closed mid-read,
// with what came before it; or when the fetch is stopped. The close and the
// stop come once the fetcher's reader waited for more and found nothing.
TEST_F(AttachmentFetcherTest, AReadWaitingForBytesEndsAtACloseOrAStop) {
    auto reader = std::make_shared<WatchedReader>(attachment->createReader(att::AttachmentReader::Policy::BLOCKING));
    auto f = std::make_shared<QvxAttachmentAudioFetcher>(reader, 16000, "src-4", "speech", observer);
    feed(pcmBytes(5000), 5000, false);
    feeder.join();
    auto got = std::async(std::launch::async, [&] { return lt::readToEnd(*f); });
    // Closed in any case, so that the read ends even if the wait never came.
    EXPECT_TRUE(reader->waitUntilAReadWaitedEmpty());
    writer->close();
    EXPECT_TRUE(got.get() == pcmBytes(5000));
    EXPECT_EQ(1u, observer->count(Kind::Complete));

    auto other = std::make_shared<att::InProcessAttachment>("dir-2:audio");
    auto otherWriter = other->createWriter();
    auto otherReader = std::make_shared<WatchedReader>(other->createReader(att::AttachmentReader::Policy::BLOCKING));
    auto waiting = std::make_shared<QvxAttachmentAudioFetcher>(otherReader, 16000, "src-5", "speech", observer);
    auto answer = std::async(std::launch::async, [&] {
        std::vector<uint8_t> buffer(64);
        return waiting->readData(buffer.data(), 64);
    });
    EXPECT_TRUE(otherReader->waitUntilAReadWaitedEmpty());
    waiting->stopFetch();
    EXPECT_EQ(0, answer.get());
    EXPECT_EQ(1u, observer->count(Kind::Complete));
}

TEST_F(AttachmentFetcherTest, AFailedReaderIsReportedOnce) {
    auto f = std::make_shared<QvxAttachmentAudioFetcher>(std::make_shared<BrokenReader>(), 16000, "src-6", "speech",
                                                         observer);
    EXPECT_EQ(-1, f->readData(std::vector<uint8_t>(64).data(), 64));
    EXPECT_EQ(-1, f->readData(std::vector<uint8_t>(64).data(), 64));
    const auto errors = observer->events(Kind::Error);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(utils::LyrantError::MEDIA_ERROR_UNKNOWN, errors[0].value);
    EXPECT_NE(std::string::npos, errors[0].message.find("status=7")) << errors[0].message;
    EXPECT_EQ(0u, observer->count(Kind::Started));
}

// A clone reads the attachment from its first byte; a restart at 500 ms
// of 24 kHz stereo 16-bit goes on at byte 48000, its start offset.
TEST_F(AttachmentFetcherTest, CloneAndRestartAtAnOffset) {
    const std::string pcm = pcmBytes(96000);
    feed(pcm, 96000);
    feeder.join();
    auto f = fetcher(24000);
    EXPECT_TRUE(lt::readToEnd(*f) == pcm);
    auto copy = f->clone();
    EXPECT_TRUE(lt::readToEnd(*copy) == pcm);
    f->stopFetch();
    ASSERT_TRUE(f->setFetchOffset(500));
    f->startFetch();
    EXPECT_EQ(500, f->getStartOffsetInMs());
    EXPECT_TRUE(lt::readToEnd(*f) == pcm.substr(48000));
}

// Raw PCM at the output's rate through the FFmpeg track comes out as it went in.
TEST_F(AttachmentFetcherTest, TheTrackPlaysTheRawPcmAsItIs) {
    port::testing::TempRoot root{"attachfetch"};
    const std::string path =
        lt::makeSignal(root.path(), "speech.raw", 1.0, 48000, 2, {"-c:a", "pcm_s16le", "-f", "s16le"});
    ASSERT_FALSE(path.empty());
    const std::string pcm = lt::readFile(path);
    feed(pcm, 3000);
    std::string failure;
    const std::string got = lt::playedPcm(std::make_shared<FetcherResource>(fetcher(48000)),
                                          AudioTrack::RESOURCE_TYPE_RAW_PCM, 48000, failure);
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(pcm.size(), got.size());
    EXPECT_TRUE(pcm == got);
}

}  // namespace
