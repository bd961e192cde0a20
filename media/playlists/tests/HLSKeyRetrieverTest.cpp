// Keys fetched from the loopback server: whole keys, wrong sizes, failures.
#include "media/playlists/HLSKeyRetriever.h"

#include <gtest/gtest.h>

#include "media/testing/Fixtures.h"
#include "media/testing/HttpTestServer.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
class HLSKeyRetrieverTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::writeFile(root.path() + "/k16.key", std::string(16, 'k'));
        Testing::writeFile(root.path() + "/k20.key", std::string(20, 'k'));
        Testing::writeFile(root.path() + "/k64.key", std::string(64, 'k'));
        ASSERT_TRUE(server.running());
    }
    // Declared ahead of the server, which takes its path, so the directory exists before the
    // server starts and outlives it.
    port::testing::TempRoot root{"keys"};
    Testing::HttpTestServer server{root.path()};
    Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(HLSKeyRetrieverTest, WholeKeyIsKeptForRepeatedAsks) {
    HLSKeyRetriever keys(server.url("/files/k16.key"), std::make_shared<AudioDownloader>(nullptr));
    EXPECT_EQ(std::vector<uint8_t>(16, 'k'), keys.retrieveKey());
    ::unlink((root.path() + "/k16.key").c_str());
    // The file is gone from the server by now, so these 16 bytes can only come from the copy kept
    // by the first call.
    EXPECT_EQ(16u, keys.retrieveKey().size());
}

TEST_F(HLSKeyRetrieverTest, WrongSizesGiveNoKey) {
    for (const char *name : {"/files/k20.key", "/files/k64.key"}) {
        // Clears the log so that the check below speaks for this key alone and not for the one
        // before.
        recorder.clear();
        HLSKeyRetriever keys(server.url(name), std::make_shared<AudioDownloader>(nullptr));
        EXPECT_TRUE(keys.retrieveKey().empty()) << name;
        EXPECT_TRUE(recorder.has("HLSKeyRetriever:downloadCallback", "reason=invalidKeySize")) << name;
    }
    // The log now holds the 64-byte key's round, and the size expected there is 33, not 64: the
    // refusal comes without the whole body being counted.
    EXPECT_TRUE(recorder.has("HLSKeyRetriever:downloadCallback", "size=33"));
}

TEST_F(HLSKeyRetrieverTest, EmptyUrlAndFailedDownload) {
    HLSKeyRetriever none("", std::make_shared<AudioDownloader>(nullptr));
    EXPECT_TRUE(none.retrieveKey().empty());
    EXPECT_TRUE(recorder.has("HLSKeyRetriever:retrieveKey", "reason=emptyURL"));
    // No server answered, so the response code stays 0. The 404 below does come from a server and
    // is passed on.
    EXPECT_EQ(0, none.error().httpResponseCode);

    HLSKeyRetriever missing(server.url("/status/404"), std::make_shared<AudioDownloader>(nullptr));
    EXPECT_TRUE(missing.retrieveKey().empty());
    EXPECT_TRUE(recorder.has("HLSKeyRetriever:retrieveKey", "reason=failedToDownload"));
    EXPECT_EQ(404, missing.error().httpResponseCode);
}
