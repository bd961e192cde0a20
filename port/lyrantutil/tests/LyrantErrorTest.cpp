#include "lyrant/utils/LyrantError.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>

using lyrant::utils::LyrantError;
using lyrant::utils::ThreadUtil;

TEST(LyrantErrorTest, FixedNumbersKeepTheirValues) {
    EXPECT_EQ(0, LyrantError::MEDIA_ERROR_NONE);
    EXPECT_EQ(2, LyrantError::MEDIA_ERROR_SEEK_FAILED);
    EXPECT_EQ(3, LyrantError::MEDIA_ERROR_CANNOT_DEMUX);
    EXPECT_EQ(5, LyrantError::MEDIA_ERROR_PLAYBACK_FAILED);
    EXPECT_EQ(16, LyrantError::MEDIA_ERROR_PLAYLIST_TIMED_OUT);
    EXPECT_EQ(19, LyrantError::MEDIA_ERROR_PLAYLIST_DOWNLOAD_FAILED);
    EXPECT_EQ(25, LyrantError::MEDIA_ERROR_PLAYLIST_UNUSABLE);
}

TEST(LyrantErrorTest, TextsAndHttpMapping) {
    EXPECT_STREQ("MEDIA_ERROR_NONE", LyrantError::toString(LyrantError::MEDIA_ERROR_NONE));
    EXPECT_STREQ("MEDIA_ERROR_UNKNOWN", LyrantError::toString(static_cast<LyrantError::MediaError>(77)));
    EXPECT_EQ(LyrantError::MEDIA_ERROR_HTTP_CLIENT, LyrantError::mediaErrorFromDownloaderError(404));
    EXPECT_EQ(LyrantError::MEDIA_ERROR_HTTP_SERVER, LyrantError::mediaErrorFromDownloaderError(503));
    EXPECT_EQ(LyrantError::MEDIA_ERROR_UNKNOWN, LyrantError::mediaErrorFromDownloaderError(200));
}

TEST(LyrantErrorTest, ThreadNameIsCutToFifteenCharacters) {
    std::promise<void> named;
    std::atomic<bool> done{false};
    std::thread t([&, wasNamed = named.get_future()] {
        wasNamed.wait();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ("LyrantDownloadT", name);
        done = true;
    });
    ThreadUtil::setThreadName(t, "LyrantDownloadThreadLong");
    named.set_value();
    t.join();
    EXPECT_TRUE(done);
}
