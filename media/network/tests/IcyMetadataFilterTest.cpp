/*
 * Checks the separation of radio metadata from audio: after each interval of audio bytes comes a
 * length byte, then a block of sixteen times that many bytes. The fixture cuts such streams into
 * chunks and compares the audio that reaches the recording sink with the maps that reach the
 * callback. The filter keeps its position between writes, so an unrelated stream needs a reset
 * first. Interval zero and a null sink are covered without the fixture.
 */
#include "media/network/IcyMetadataFilterSink.h"

#include <gtest/gtest.h>

#include "media/common/MediaConfig.h"

using namespace Media::Network;

namespace {
struct RecordingSink : DownloadManager::Sink {
    std::string bytes;
    int writes = 0;
    bool accept = true;
    bool onContentTypeHeader(const ContentTypeHeader &) override { return true; }
    bool shouldUnpauseDownload() override { return true; }
    bool isReadyToWrite(bool) override { return true; }
    // Stores the bytes even when it refuses them, so refused audio still shows up in the expected
    // strings.
    bool writeChunk(const std::vector<char> &chunk) override {
        ++writes;
        bytes.append(chunk.begin(), chunk.end());
        return accept;
    }
};

std::string block(const std::string &text) {
    std::string padded = text;
    // The outer modulo keeps an exact multiple from gaining 16 extra zeros: 16 characters stay 16
    // with length byte 1, 30 grow to 32 with length byte 2, and empty text becomes one zero byte.
    padded.append((16 - text.size() % 16) % 16, '\0');
    return std::string(1, static_cast<char>(padded.size() / 16)) + padded;
}

class IcyMetadataFilterTest : public ::testing::Test {
protected:
    Media::Common::MediaConfig config = Media::Common::MediaConfigBuilder("1", "radio").build();
    RecordingSink sink;
    std::vector<std::map<std::string, std::string>> metadata;
    // Declared last because its initializer uses the config and the sink's address, and members
    // are built in declaration order.
    IcyMetadataFilterSink filter{config, 4, &sink, [this](const std::map<std::string, std::string> &m) {
                                     metadata.push_back(m);
                                 }};

    void feed(const std::string &stream, size_t chunkSize) {
        for (size_t p = 0; p < stream.size(); p += chunkSize) {
            const std::string part = stream.substr(p, chunkSize);
            ASSERT_TRUE(filter.writeChunk(std::vector<char>(part.begin(), part.end())));
        }
    }
};
}  // namespace

TEST_F(IcyMetadataFilterTest, SplitsAudioAndMetadataWhateverTheChunking) {
    const std::string stream = "abcd" + block("StreamTitle='A';") + "efgh" + block("") + "ijkl" +
                               block("StreamTitle='B';StreamUrl='u';") + "mn";
    for (size_t chunk : {stream.size(), size_t(1), size_t(3), size_t(5), size_t(17)}) {
        sink.bytes.clear();
        metadata.clear();
        // Each pass ends with "mn", two bytes into a four-byte interval, so the next pass would
        // start out of step without this.
        filter.reset();
        feed(stream, chunk);
        EXPECT_EQ("abcdefghijklmn", sink.bytes) << chunk;
        ASSERT_EQ(2u, metadata.size()) << chunk;
        EXPECT_EQ("A", metadata[0].at("StreamTitle"));
        EXPECT_EQ("A", metadata[0].at("title"));
        EXPECT_EQ("u", metadata[1].at("StreamUrl"));
    }
}

TEST_F(IcyMetadataFilterTest, LargestBlockAndUnparsableBlock) {
    std::string big(4080, '\0');
    big.replace(0, 16, "StreamTitle='Z';");
    // 255 * 16 = 4080, the most one length byte can announce; where char is signed it is stored as
    // a negative value.
    const std::string stream = "abcd" + std::string(1, static_cast<char>(255)) + big + "efgh" + block("nokeyvalue;") + "ij";
    feed(stream, 100);
    EXPECT_EQ("abcdefghij", sink.bytes);
    ASSERT_EQ(1u, metadata.size());
    EXPECT_EQ("Z", metadata[0].at("StreamTitle"));
}

TEST_F(IcyMetadataFilterTest, RefusedAudioIsCountedAndResetStartsANewInterval) {
    sink.accept = false;
    feed("abcd" + block("StreamTitle='A';") + "ef", 64);
    EXPECT_EQ(1u, metadata.size());  // refused audio still advances the interval
    sink.accept = true;
    sink.bytes.clear();
    // Half an interval and half a metadata block, then a fresh stream.
    feed("gh" + block("StreamTitle='B';").substr(0, 5), 64);
    // The cut block announced 16 bytes and delivered 4, so without the reset "wxyz" would be taken
    // as metadata.
    filter.reset();
    feed("wxyz" + block("StreamTitle='C';") + "v", 7);
    EXPECT_EQ("ghwxyzv", sink.bytes);
    ASSERT_EQ(2u, metadata.size());
    EXPECT_EQ("C", metadata.back().at("StreamTitle"));
}

TEST(IcyMetadataFilterPassThroughTest, ZeroIntervalForwardsAndReturnsTheSinksAnswer) {
    auto config = Media::Common::MediaConfigBuilder("1", "").build();
    RecordingSink sink;
    IcyMetadataFilterSink filter(config, 0, &sink, nullptr);
    EXPECT_TRUE(filter.writeChunk({'a', 'b'}));
    sink.accept = false;
    EXPECT_FALSE(filter.writeChunk({'c'}));
    EXPECT_EQ("abc", sink.bytes);
    IcyMetadataFilterSink orphan(config, 4, nullptr, nullptr);
    // With no sink the write still succeeds: four audio bytes, an empty block, then the first byte
    // of the next interval.
    EXPECT_TRUE(orphan.writeChunk({'a', 'b', 'c', 'd', 0, 'e'}));
    EXPECT_EQ(nullptr, orphan.getSink());
}
