/*
 * Checks how a download failure is turned into an audio error type and message, and how those
 * types are named and classed. The first test runs a table of failures through getCloudErrorInfo;
 * the second probes the naming and classing functions, including values outside the enumeration.
 */
#include "media/common/AudioErrorUtil.h"

#include <gtest/gtest.h>

using namespace Media;
using Media::PlayerUtil::AudioErrorUtil;
using Media::Sourcer::AudioDownloaderError;

namespace {
// Leaves the message empty unless given, which lets a row show whether the text comes from the
// download or from the classifier.
AudioDownloaderError failure(Sourcer::AudioDownloaderResult result, int curl, long status, std::string message = "") {
    AudioDownloaderError e;
    e.result = result;
    e.curlCode = curl;
    e.httpResponseCode = status;
    e.message = std::move(message);
    return e;
}
}  // namespace

TEST(AudioErrorUtilTest, ClassifiesByResultThenStatusThenCurlCode) {
    // The rows pin the precedence: a transfer timeout wins over status 200, and status 502 wins
    // over curl code 22 and replaces the message "ignored". Status 405 decides nothing, so curl
    // code 3 does.
    struct Case {
        AudioDownloaderError error;
        AudioErrorType expected;
        std::string message;
    } cases[] = {
        {failure(Sourcer::CURL_ERROR, 22, 410), MEDIA_ERROR_HTTP_NOT_FOUND, "Not Found, Response Code:410"},
        {failure(Sourcer::TRANSFER_TIMEOUT_EXPIRED, 0, 200), MEDIA_ERROR_TIMED_OUT, "Request timed out"},
        {failure(Sourcer::CURL_ERROR, 0, 451), MEDIA_ERROR_UNKNOWN, ""},
        {failure(Sourcer::CURL_ERROR, 28, 0, "took too long"), MEDIA_ERROR_TIMED_OUT, "took too long"},
        {failure(Sourcer::CURL_ERROR, 28, 0), MEDIA_ERROR_TIMED_OUT, "Request timed out"},
        {failure(Sourcer::SEEK_FAILED, 0, 206), MEDIA_ERROR_NOT_SEEKABLE, "Seek call failed!, Response Code:206"},
        {failure(Sourcer::CURL_ERROR, 7, 0, "refused"), MEDIA_ERROR_COULD_NOT_CONNECT, "refused"},
        {failure(Sourcer::CURL_ERROR, 22, 502, "ignored"), MEDIA_ERROR_HTTP_BAD_GATEWAY, "Bad Gateway, Response Code:502"},
        {failure(Sourcer::CURL_ERROR, 3, 405), MEDIA_ERROR_URL_MALFORMED, ""},
        {failure(Sourcer::CURL_ERROR, 22, 457), MEDIA_ERROR_HTTP_INVALID_RANGE, "Invalid Range, Response Code:457"},
    };
    for (const auto &c : cases) {
        AudioErrorType type = NONE;
        // Starts with other text, so that rows expecting an empty message prove it was
        // overwritten.
        std::string message = "stale";
        AudioErrorUtil::getCloudErrorInfo(c.error, type, message);
        EXPECT_EQ(c.expected, type) << c.error.httpResponseCode << "/" << c.error.curlCode;
        EXPECT_EQ(c.message, message);
    }
}

TEST(AudioErrorUtilTest, NamesAndClasses) {
    EXPECT_STREQ("MEDIA_ERROR_UNKNOWN", AudioErrorUtil::audioErrorTypeToString(static_cast<AudioErrorType>(99)));
    EXPECT_STREQ("MEDIA_ERROR_HTTP_FORBIDDEN", AudioErrorUtil::audioErrorTypeToString(MEDIA_ERROR_HTTP_FORBIDDEN));
    // NONE counts as an HTTP error here, so callers cannot use this test to tell failure from
    // success.
    EXPECT_TRUE(AudioErrorUtil::audioErrorIsHttpError(NONE));
    EXPECT_TRUE(AudioErrorUtil::audioErrorIsHttpError(MEDIA_ERROR_NOT_SEEKABLE));
    EXPECT_FALSE(AudioErrorUtil::audioErrorIsHttpError(MEDIA_ERROR_TIMED_OUT));
    EXPECT_FALSE(AudioErrorUtil::audioErrorIsHttpError(static_cast<AudioErrorType>(-1)));
}
