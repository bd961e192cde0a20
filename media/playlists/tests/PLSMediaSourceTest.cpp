// PLS streams fetched end to end from the loopback server: every entry's
// bytes in order, a playlist without entries, a failing entry.
#include "media/playlists/PLSMediaSource.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "media/testing/StubFetcherDelegate.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;
using std::chrono::milliseconds;

namespace {
// The server hands out the files under root, a fetcher pulls a playlist and its entries from it,
// readAll takes the bytes and delegate collects the final result. Tests wait on the delegate
// before they look at results or errors.
class PLSMediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The config already names this directory as its temp dir, so it is created before a test
        // starts a fetch.
        root.makeDir("tmp");
        Testing::writeFile(root.path() + "/one.mp3", std::string(30000, 'a'));
        Testing::writeFile(root.path() + "/two.mp3", std::string(20000, 'b'));
        // A fatal failure in SetUp keeps the test body from running without a server.
        ASSERT_TRUE(server.running());
    }
    // Takes a file name relative to root and returns a fetcher that is already started; the tests
    // call stop() on it themselves.
    std::shared_ptr<MediaFetcherInterface> fetch(const std::string &name) {
        auto fetcher = MediaFetcherInterface::create(config, server.url("/files/" + name), milliseconds(0),
                                                     milliseconds(0), nullptr, delegate, nullptr, {});
        fetcher->start();
        return fetcher;
    }
    // Reads until readData returns zero or less. End of stream and failure look alike here, so the
    // tests tell them apart through the delegate. One call covers one pass, not the whole
    // playlist.
    std::string readAll(MediaFetcherInterface &fetcher) {
        std::string out;
        std::vector<unsigned char> buffer(65536);
        for (;;) {
            const int n = fetcher.readData(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0) break;
            out.append(reinterpret_cast<char *>(buffer.data()), static_cast<size_t>(n));
        }
        return out;
    }

    // Must stay above server and config, whose initialisers call root.path(). Destruction runs in
    // reverse, so the server goes away before the directory it serves.
    port::testing::TempRoot root{"plss"};
    Testing::HttpTestServer server{root.path()};
    Common::MediaConfig config = Common::MediaConfigBuilder("3", "radio").setTempDir(root.path() + "/tmp").build();
    Testing::StubFetcherDelegate delegate;
    Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(PLSMediaSourceTest, EntriesArePlayedInOrder) {
    // The entries differ in letter and length, so swapped, mixed or cut-off streams would show up
    // in the comparisons.
    Testing::writeFile(root.path() + "/radio.pls", "[playlist]\nFile1=one.mp3\nFile2=two.mp3\nNumberOfEntries=2\n");
    auto fetcher = fetch("radio.pls");
    EXPECT_EQ(PLS, fetcher->getPlaylistType());
    // Each entry is a stream of its own: the reader's pass ends between them.
    const std::string first = readAll(*fetcher);
    const std::string second = readAll(*fetcher);
    // Fatal on purpose: results()[0] and errors()[0] are indexed below and need a finished fetch.
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(std::string(30000, 'a'), first);
    EXPECT_EQ(std::string(20000, 'b'), second);
    EXPECT_EQ(0, delegate.results()[0].status);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_NONE, delegate.errors()[0]);
    fetcher->stop();
}

TEST_F(PLSMediaSourceTest, PlaylistWithoutEntriesFails) {
    // There is a title but no File line, so the start fails and the test reads no bytes, only the
    // reported end.
    Testing::writeFile(root.path() + "/titles.pls", "[playlist]\nTitle1=x\n");
    auto fetcher = fetch("titles.pls");
    ASSERT_TRUE(delegate.waitEnd(1));
    EXPECT_EQ(2, delegate.results()[0].status);
    EXPECT_EQ("startFailed,reason=Invalid PLS Playlist Format", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE, delegate.errors()[0]);
    fetcher->stop();
}

TEST_F(PLSMediaSourceTest, FailingEntryEndsTheFetch) {
    // File2 begins with a slash, so it resolves from the server's root, outside /files/. File3 is
    // a valid file placed after the failing entry.
    Testing::writeFile(root.path() + "/broken.pls", "[playlist]\nFile1=one.mp3\nFile2=/status/404\nFile3=two.mp3\n");
    auto fetcher = fetch("broken.pls");
    const std::string bytes = readAll(*fetcher);
    ASSERT_TRUE(delegate.waitEnd(1));
    // This pass covers the first entry only, which arrives complete; the failure of the second
    // shows in the delegate's reason and error code.
    EXPECT_EQ(std::string(30000, 'a'), bytes);
    EXPECT_EQ("curlPlsRequestAbortedAfterMultipleRetries", delegate.results()[0].reason);
    EXPECT_EQ(lyrant::utils::LyrantError::MEDIA_ERROR_CANNOT_DEMUX, delegate.errors()[0]);
    EXPECT_TRUE(recorder.has("PLSMediaSource:start", "reason=downloadFailed"));
    fetcher->stop();
}
