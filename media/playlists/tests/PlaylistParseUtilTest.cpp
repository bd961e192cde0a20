/*
 * Checks how a playlist kind is derived from a content type header or from the end of a URL, and
 * how kinds are named and validated. The calls are static and take all their input as arguments,
 * so tables of cases suffice and no fixture is needed.
 */
#include "media/playlists/PlaylistTypes.h"

#include <gtest/gtest.h>

using namespace Media::Sourcer;
using Media::Network::ContentTypeHeader;

TEST(PlaylistParseUtilTest, KindFromContentType) {
    // The HLS subtype is recognised in capitals, but the charset parameter is compared exactly:
    // utf-8 gives UNKNOWN while UTF-8 gives INVALID.
    struct Case {
        ContentTypeHeader header;
        PlaylistType kind;
    } cases[] = {
        {{"audio", "X-MPEGURL", {}}, HLS},
        {{"application", "pls+xml", {}}, PLS},
        {{"application", "dash+xml", {}}, DASH},
        {{"text", "html", {}}, UNKNOWN},
        {{"audio", "mpeg", {}}, INVALID},
        {{"video", "x", {"charset=utf-8"}}, UNKNOWN},
        {{"video", "x", {"charset=UTF-8"}}, INVALID},
        {{"", "anything", {}}, UNKNOWN},
        {{"", "", {}}, INVALID},
    };
    for (const auto &c : cases) EXPECT_EQ(c.kind, PlaylistParseUtil::getTypeFromContentType(c.header)) << c.header.subtype;
}

TEST(PlaylistParseUtilTest, KindFromUrlAndTexts) {
    EXPECT_EQ(INVALID, PlaylistParseUtil::checkPlaylistExtension(""));
    // Blanks alone are told apart from an empty URL.
    EXPECT_EQ(INVALID_URL, PlaylistParseUtil::checkPlaylistExtension("   "));
    EXPECT_EQ(PLS, PlaylistParseUtil::checkPlaylistExtension("http://h/a.pls"));
    EXPECT_EQ(DASH, PlaylistParseUtil::checkPlaylistExtension("http://h/a.mpd#x"));
    EXPECT_EQ(HLS, PlaylistParseUtil::checkPlaylistExtension(".m3u"));
    // The query is left out when the suffix is compared, as is the fragment above. Case does
    // count, so .M3U is not recognised.
    EXPECT_EQ(HLS, PlaylistParseUtil::checkPlaylistExtension("http://h/a.m3u8?x=1"));
    EXPECT_EQ(HLS, PlaylistParseUtil::checkPlaylistExtension("http://h/Tune.ashx?id=3"));
    EXPECT_EQ(INVALID, PlaylistParseUtil::checkPlaylistExtension("http://h/a.M3U"));
    EXPECT_EQ(INVALID, PlaylistParseUtil::checkPlaylistExtension("http://h/a.mp3"));
    for (int v : {4, 5, 6, 99}) EXPECT_EQ("INVALID", PlaylistParseUtil::playlistTypeToString(static_cast<PlaylistType>(v)));
    EXPECT_EQ("HLS", PlaylistParseUtil::playlistTypeToString(HLS));
    // UNKNOWN passes as valid, so this check does not prove that a kind has been detected.
    EXPECT_TRUE(PlaylistParseUtil::isValidPlaylistType(UNKNOWN));
    EXPECT_FALSE(PlaylistParseUtil::isValidPlaylistType(UNRESOLVED));
}
