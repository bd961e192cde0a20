// The shared data stream in one process: geometry, creation and attach
// checks, the writer policies, readers, seeks and their failures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "clientsdk/SharedDataStream.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"

using orlinClientSDK::qvx_core::sds::Buffer;
using orlinClientSDK::qvx_core::sds::InterProcessSDSTraits;
using orlinClientSDK::qvxCommon::utils::sds::NotificationHandle;
using Stream = orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<InterProcessSDSTraits>;
using Writer = Stream::Writer;
using Reader = Stream::Reader;
using WriterPolicy = Stream::WriterPolicy;
using ReaderPolicy = Stream::ReaderPolicy;
using Reference = Stream::Reference;
using port::testing::LogCapture;
using std::chrono::milliseconds;

namespace {

// Word count of the large-ring cases; at two bytes a word the data takes 544000 bytes.
constexpr size_t kMicWords = 272000;

// An 8-aligned heap block.
struct Block {
    // Whole 8-byte words give the alignment, and one spare word is added: 184 bytes round up to 23
    // words, so 24 are kept. size still holds the bytes asked for.
    explicit Block(size_t bytes) : storage((bytes + 7) / 8 + 1), size(bytes) {}
    uint8_t* data() { return reinterpret_cast<uint8_t*>(storage.data()); }
    // The Buffer only points into storage, so the Block must outlive the streams built on it.
    std::shared_ptr<Buffer> buffer() { return std::make_shared<Buffer>(size, data()); }
    // A copy, so that a later comparison shows whether an operation touched any byte.
    std::vector<uint8_t> bytes() { return std::vector<uint8_t>(data(), data() + size); }
    std::vector<uint64_t> storage;
    size_t size;
};

// Counts up from first: words(2, 5) is {5, 6}. With the default, the word at position p of a first
// write has the value p + 1, which the read checks below rely on.
std::vector<uint16_t> words(size_t count, uint16_t first = 1) {
    std::vector<uint16_t> out(count);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Assembles a number with its lowest byte first, so {0x34, 0x12} gives 0x1234. The widening to 64
// bits comes before the shift, which would otherwise be too large for an int from the fifth byte
// on.
uint64_t le(const uint8_t* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
    return value;
}

// A stream of 2-byte words with `dataWords` words of data.
class SdsStreamTest : public ::testing::Test {
protected:
    // Four slots, three of them open to the first-free search, unless told otherwise. The size
    // check confirms that the stream recovers dataWords from the buffer size alone.
    void make(size_t dataWords, size_t readers = 4, size_t ephemeral = 3) {
        block_ = std::make_unique<Block>(Stream::calculateBufferSize(dataWords, 2, readers));
        stream_ = Stream::create(block_->buffer(), 2, readers, ephemeral);
        ASSERT_TRUE(stream_);
        ASSERT_EQ(stream_->getDataSize(), dataWords);
    }
    std::vector<uint16_t> readAll(Reader& reader, size_t count, ssize_t* result = nullptr) {
        std::vector<uint16_t> out(count);
        // read() returns a word count or a negative status. Here every status becomes an empty
        // vector, so tests that care which one it was call read() directly or pass result.
        const ssize_t got = reader.read(out.data(), count);
        if (result) *result = got;
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }

    // Declared before stream_, so the stream is destroyed first and can still update its header in
    // the block.
    std::unique_ptr<Block> block_;
    std::unique_ptr<Stream> stream_;
};

TEST(SdsGeometryTest, BufferSizesFollowTheLayout) {
    // The expected sizes are an 80-byte header and one flag byte per reader, rounded up to 8, then
    // 16 bytes per reader, rounded up to the word size, then the data. For 255 readers: 80 + 255 =
    // 335 becomes 336, plus 4080, plus one 2-byte word.
    struct Case {
        size_t words, wordSize, readers, expected;
    } cases[] = {
        {kMicWords, 2, 10, 256 + kMicWords * 2},  // flags 80-89, cursors 96-175, closes 176-255
        {kMicWords, 8, 10, 256 + kMicWords * 8},
        {1, 1, 0, 80 + 1},
        {5, 3, 1, 105 + 15},   // 88 + 16 = 104, rounded up to 3
        {2, 4, 3, 136 + 8},    // align8(83) = 88, + 48
        {1, 2, 255, 336 + 4080 + 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Stream::calculateBufferSize(c.words, c.wordSize, c.readers), c.expected)
            << c.words << " words of " << c.wordSize << ", " << c.readers << " readers";
    }
    LogCapture capture;
    // Zero is the failure value, since a valid size is at least the header and one word.
    EXPECT_EQ(Stream::calculateBufferSize(0, 2, 10), 0u);
    EXPECT_EQ(Stream::calculateBufferSize(10, 0, 10), 0u);
    EXPECT_TRUE(capture.containsAll({"SharedDataStream:calculateBufferSizeFailed", "numWordsZero"}));
    EXPECT_TRUE(capture.containsAll({"SharedDataStream:calculateBufferSizeFailed", "wordSizeZero"}));
}

TEST(SdsGeometryTest, MicrophoneStreamIsLaidOutByteForByte) {
    const size_t size = Stream::calculateBufferSize(kMicWords, 2, 10);
    // The spare 1024 bytes are not part of the Buffer below, whose size alone must decide the word
    // count.
    Block block(size + 1024);
    auto stream = Stream::create(std::make_shared<Buffer>(size, block.data()), 2, 10, 9);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->getDataSize(), kMicWords);
    const uint8_t* b = block.data();
    // Read low byte first, these four bytes are the 1396986696 that the attach test names as the
    // expected magic number. The hash four lines on is likewise its 743857172.
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x48, 0x53, 0x44, 0x53}));
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(le(b + 8, 4), 0x2C565C14u);
    EXPECT_EQ(le(b + 12, 2), 2u);
    EXPECT_EQ(b[14], 10);
    EXPECT_EQ(b[15], 9);
    EXPECT_EQ(le(b + 64, 4), 1u);  // the creator

    auto reader = stream->createReader(9, ReaderPolicy::NONBLOCKING);
    auto writer = stream->createWriter(WriterPolicy::OVERWRITING);
    ASSERT_TRUE(reader && writer);
    EXPECT_EQ(b[32], 1);  // writer enabled
    EXPECT_EQ(b[80 + 9], 1);
    // All ones means that the reader has no close index yet. Slot 9 of the close indices is at 176
    // + 72 = 248, the last eight bytes before the data.
    EXPECT_EQ(le(b + 176 + 9 * 8, 8), ~uint64_t{0});
    const uint16_t sample[] = {0x1234, 0xabcd};
    ASSERT_EQ(writer->write(sample, 2), 2);
    EXPECT_EQ(le(b + 256, 2), 0x1234u);
    EXPECT_EQ(le(b + 258, 2), 0xabcdu);
    // The write cursor counts words since the start of the stream, not bytes and not ring slots.
    EXPECT_EQ(le(b + 40, 8), 2u);
    uint16_t one = 0;
    ASSERT_EQ(reader->read(&one, 1), 1);
    // The reader's own cursor, at 96 + 72 = 168, moves by the one word it took while the write
    // cursor stays at 2.
    EXPECT_EQ(le(b + 96 + 9 * 8, 8), 1u);
    writer->close();
    EXPECT_EQ(b[32], 0);
    EXPECT_EQ(b[33], 1);
}

TEST(SdsGeometryTest, CreationRefusesBadArguments) {
    Block block(Stream::calculateBufferSize(16, 2, 4));
    // A buffer object without memory is refused like a missing one. The 154 is the smallest stream
    // for four readers: 84 rounded up to 88, plus 64, plus one word. The last row shifts the data
    // by one byte and gives up one byte of size, so it stays inside the block and fails on
    // alignment alone.
    struct Case {
        std::shared_ptr<Buffer> buffer;
        size_t wordSize, readers, ephemeral;
        std::vector<std::string> logged;
    } cases[] = {
        {nullptr, 2, 4, 3, {"SharedDataStream:createFailed", "reason=nullBuffer"}},
        {std::make_shared<Buffer>(block.size, nullptr), 2, 4, 3, {"reason=nullBuffer"}},
        {std::make_shared<Buffer>(100, block.data()), 2, 4, 3,
         {"reason=bufferSizeTooSmall", "bufferSize=100", "expectedSize=154"}},
        {block.buffer(), 2, 4, 5, {"reason=maxEphemeralReaders > maxReaders"}},
        {std::make_shared<Buffer>(block.size - 1, block.data() + 1), 2, 1, 0, {"reason=bufferMisaligned"}},
    };
    for (auto& c : cases) {
        LogCapture capture;
        EXPECT_FALSE(Stream::create(c.buffer, c.wordSize, c.readers, c.ephemeral));
        EXPECT_TRUE(capture.containsAll(c.logged)) << capture.dump();
    }
}

TEST(SdsGeometryTest, LayoutLimitsAreRefusedByTheLayout) {
    // Large enough for each case below, so size cannot be the reason for the refusal. The limits
    // come from the header fields: two bytes hold the word size, one byte the reader count.
    Block big(Stream::calculateBufferSize(4, 65536, 300));
    struct Case {
        size_t wordSize, readers, ephemeral;
        std::vector<std::string> logged;
    } cases[] = {
        {65536, 1, 0, {"SdsBufferLayout:initFailed", "reason=wordSizeTooLarge", "wordSize=65536", "wordSizeLimit=65535"}},
        {2, 256, 0, {"reason=maxReadersTooLarge", "maxReaders=256"}},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        const auto before = big.bytes();
        EXPECT_FALSE(Stream::create(big.buffer(), c.wordSize, c.readers, c.ephemeral));
        EXPECT_TRUE(capture.containsAll(c.logged)) << capture.dump();
        // The limits are checked before anything is stored, so a refused creation leaves the block
        // as it was.
        EXPECT_EQ(big.bytes(), before);
    }
}

TEST(SdsAttachTest, AttachCountsUsersAndTheLastDetachLeavesTheBlock) {
    Block block(Stream::calculateBufferSize(64, 2, 2));
    auto created = Stream::create(block.buffer(), 2, 2, 1);
    ASSERT_TRUE(created);
    auto attached = Stream::open(block.buffer());
    ASSERT_TRUE(attached);
    // One user from create() and one from open(); each stream object on the block counts, even
    // within one process.
    EXPECT_EQ(le(block.data() + 64, 4), 2u);
    EXPECT_EQ(attached->getWordSize(), 2u);
    EXPECT_EQ(attached->getDataSize(), 64u);
    EXPECT_EQ(attached->getMaxReaders(), 2u);
    EXPECT_EQ(attached->getMaxEphemeralReaders(), 1u);

    // Written through one, read through the other.
    auto writer = created->createWriter(WriterPolicy::ALL_OR_NOTHING);
    auto reader = attached->createReader(ReaderPolicy::NONBLOCKING);
    ASSERT_TRUE(writer && reader);
    const auto sent = words(10);
    ASSERT_EQ(writer->write(sent.data(), sent.size()), 10);
    std::vector<uint16_t> got(10);
    ASSERT_EQ(reader->read(got.data(), got.size()), 10);
    EXPECT_EQ(got, sent);

    // The reader goes before the stream it came from, as the writer does below.
    reader.reset();
    attached.reset();
    EXPECT_EQ(le(block.data() + 64, 4), 1u);
    writer.reset();
    created.reset();
    EXPECT_EQ(le(block.data() + 64, 4), 0u);
    LogCapture capture;
    // The header is otherwise intact, but a block without users counts as abandoned and cannot be
    // joined again.
    EXPECT_FALSE(Stream::open(block.buffer()));
    EXPECT_TRUE(capture.containsAll({"SdsBufferLayout:attachFailed", "reason=zeroUsers"}));
}

TEST(SdsAttachTest, BadBlocksAreRefusedAndLeftAlone) {
    const size_t size = Stream::calculateBufferSize(16, 2, 4);  // 184
    Block good(size);
    auto owner = Stream::create(good.buffer(), 2, 4, 3);
    ASSERT_TRUE(owner);
    // Each case patches a fresh copy of this image, so one defect cannot hide another.
    const auto image = good.bytes();
    // Each row breaks one thing. 200 slots would need 280 + 3200 + 2 = 3482 bytes. The short block
    // keeps its first byte and fails because 60 bytes cannot hold the 80-byte header. With all 32
    // bits of the user count set, one more user would wrap it to zero.
    struct Case {
        const char* name;
        size_t offset;  // bytes to change in a copy of a good block
        std::vector<uint8_t> bytes;
        size_t size;
        std::vector<std::string> logged;
    } cases[] = {
        {"magic", 0, {0x47}, size,
         {"reason=magicNumberMismatch", "magicNumber=1396986695", "expectedMagicNumber=1396986696"}},
        {"version 1", 4, {1}, size, {"reason=incompatibleVersion", "version=1", "expectedVersion=2"}},
        {"hash", 8, {0x15}, size, {"reason=traitsNameHashMismatch", "hash=743857173", "expectedHash=743857172"}},
        {"word size 0", 12, {0, 0}, size, {"reason=wordSizeZero"}},
        {"ephemeral above slots", 15, {5}, size, {"reason=maxEphemeralReaders > maxReaders"}},
        {"more slots than fit", 14, {200}, size, {"reason=bufferSizeTooSmall", "bufferSize=184", "expectedSize=3482"}},
        {"short block", 0, {0x48}, 60, {"reason=bufferSizeTooSmall", "bufferSize=60", "expectedSize=80"}},
        {"all users", 64, {0xff, 0xff, 0xff, 0xff}, size,
         {"reason=bufferMaxUsersExceeded", "numUsers=4294967295", "maxNumUsers=4294967295"}},
    };
    for (const auto& c : cases) {
        Block copy(size);
        std::memcpy(copy.data(), image.data(), size);
        std::memcpy(copy.data() + c.offset, c.bytes.data(), c.bytes.size());
        const auto before = copy.bytes();
        LogCapture capture;
        EXPECT_FALSE(Stream::open(std::make_shared<Buffer>(c.size, copy.data()))) << c.name;
        std::vector<std::string> logged = c.logged;
        // Every refusal is logged under the same event, so it is added here and not repeated in
        // the table.
        logged.push_back("SdsBufferLayout:attachFailed");
        EXPECT_TRUE(capture.containsAll(logged)) << c.name << "\n" << capture.dump();
        // This also covers the user count: a failed attach must not leave itself counted.
        EXPECT_EQ(copy.bytes(), before) << c.name;
    }
    Block garbage(size);
    // The first byte is 11, not 0x48, so the pattern already fails at the magic number.
    for (size_t i = 0; i < size; ++i) garbage.data()[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_FALSE(Stream::open(garbage.buffer()));
    EXPECT_FALSE(Stream::open(nullptr));
}

TEST_F(SdsStreamTest, OneWriterAtATimeUnlessReplacedByForce) {
    make(16);
    auto first = stream_->createWriter(WriterPolicy::OVERWRITING);
    ASSERT_TRUE(first);
    LogCapture capture;
    EXPECT_FALSE(stream_->createWriter(WriterPolicy::OVERWRITING));
    EXPECT_TRUE(capture.containsAll(
        {"SharedDataStream:createWriterFailed", "reason=existingWriterAttached", "forceReplacement=false"}));
    // The first writer object is still alive here; the force flag takes the writer's place from
    // it.
    auto second = stream_->createWriter(WriterPolicy::BLOCKING, true);
    ASSERT_TRUE(second);
    second->close();
    // A repeated close has no further effect, and the write after it still reports CLOSED.
    second->close();
    const uint16_t word = 1;
    EXPECT_EQ(second->write(&word, 1), Writer::CLOSED);
    EXPECT_TRUE(capture.containsAll({"SdsWriter:writeFailed", "reason=writerDisabled"}));
    // The arguments are checked before the writer's state: this writer is closed, yet a null
    // buffer or a zero count gives INVALID.
    EXPECT_EQ(second->write(nullptr, 1), Writer::INVALID);
    EXPECT_TRUE(capture.contains("reason=nullBuffer"));
    EXPECT_EQ(second->write(&word, 0), Writer::INVALID);
    EXPECT_TRUE(capture.contains("reason=zeroNumWords"));
    // After a close a new writer may attach.
    EXPECT_TRUE(stream_->createWriter(WriterPolicy::OVERWRITING));
}

TEST_F(SdsStreamTest, OverwritingWriteLongerThanTheRingKeepsItsFirstWords) {
    block_ = std::make_unique<Block>(Stream::calculateBufferSize(kMicWords, 2, 10));
    stream_ = Stream::create(block_->buffer(), 2, 10, 9);
    ASSERT_TRUE(stream_);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    // 28000 words more than the ring holds. Only the first 272000 are taken and the return value
    // says so. Had the last ones been kept, the first word read would be 28000 * 7 + 3, cut to
    // 64931, instead of 3.
    std::vector<uint16_t> source(300000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint16_t>(i * 7 + 3);
    EXPECT_EQ(writer->write(source.data(), source.size()), static_cast<ssize_t>(kMicWords));
    std::vector<uint16_t> got(kMicWords);
    ASSERT_EQ(reader->read(got.data(), got.size()), static_cast<ssize_t>(kMicWords));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin()));
}

TEST_F(SdsStreamTest, AllOrNothingRefusesToOverwriteASlowReader) {
    make(16);
    auto slow = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::ALL_OR_NOTHING);
    const auto first = words(12);
    ASSERT_EQ(writer->write(first.data(), first.size()), 12);
    const auto image = block_->bytes();
    const auto more = words(5, 100);
    // Twelve of the 16 words are unread, so only four are free and five do not fit. This policy
    // writes nothing rather than a part, which the unchanged block confirms.
    EXPECT_EQ(writer->write(more.data(), more.size()), Writer::WOULDBLOCK);
    EXPECT_EQ(block_->bytes(), image);
    EXPECT_EQ(readAll(*slow, 16), first);
    // The reader has freed its space, so the five words now go to positions 12 to 16, the last of
    // them wrapping into slot 0.
    EXPECT_EQ(writer->write(more.data(), more.size()), 5);
    EXPECT_EQ(readAll(*slow, 16), more);
}

TEST_F(SdsStreamTest, AllOrNothingAheadOfItsReadersKeepsEachWordInItsOwnSlot) {
    make(8);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::ALL_OR_NOTHING);
    // A reader ahead of the writer has nothing unread to protect, so a write longer than the ring
    // is accepted in full.
    ASSERT_TRUE(reader->seek(20, Reference::ABSOLUTE));
    const auto source = words(12, 1);  // positions 0..11; 4..11 survive
    EXPECT_EQ(writer->write(source.data(), source.size()), 12);
    ASSERT_TRUE(reader->seek(4, Reference::ABSOLUTE));
    // Position p belongs in slot p % 8. Slots 4 to 7 keep positions 4 to 7 and slots 0 to 3 take
    // positions 8 to 11, so reading on from 4 gives the values 5 to 12 in order.
    EXPECT_EQ(readAll(*reader, 8), words(8, 5));
}

TEST_F(SdsStreamTest, NonBlockingReadersAndTheClosedStream) {
    make(16);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto idle = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    uint16_t buffer[16];
    EXPECT_EQ(reader->read(buffer, 16), Reader::WOULDBLOCK);
    writer->close();
    EXPECT_EQ(reader->read(buffer, 16), Reader::WOULDBLOCK);  // nothing was ever written

    // A new writer reopens the stream for the readers that were already attached.
    auto second = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto sent = words(6);
    ASSERT_EQ(second->write(sent.data(), sent.size()), 6);
    second->close();
    // What was written stays readable, then the stream is closed.
    EXPECT_EQ(readAll(*reader, 4), words(4));
    // A short read is not an error: 16 words are asked for and the two remaining ones come back.
    // The closing shows only in the next read.
    EXPECT_EQ(readAll(*reader, 16), words(2, 5));
    EXPECT_EQ(reader->read(buffer, 16), Reader::CLOSED);
    // Each reader has its own cursor, so this one still gets all six words after the other has
    // reached the end.
    EXPECT_EQ(readAll(*idle, 16), sent);
}

TEST_F(SdsStreamTest, OverrunReaderKeepsFailingUntilItSeeks) {
    make(16);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto sent = words(10);
    ASSERT_EQ(writer->write(sent.data(), 10), 10);
    ASSERT_EQ(writer->write(sent.data(), 10), 10);  // 20 > 16 behind
    uint16_t buffer[16];
    EXPECT_EQ(reader->read(buffer, 16), Reader::OVERRUN);
    EXPECT_EQ(reader->read(buffer, 16), Reader::OVERRUN);
    // A failed read does not move the cursor, which is why the error repeats until a seek.
    EXPECT_EQ(reader->tell(), 0u);
    ASSERT_TRUE(reader->seek(3, Reference::BEFORE_WRITER));
    // Three before the writer's 20 is position 17, the eighth word of the second write, so the
    // values are 8, 9 and 10.
    EXPECT_EQ(readAll(*reader, 16), words(3, 8));
}

TEST_F(SdsStreamTest, ReaderOvertakenWhileCopyingGetsOverrun) {
    make(8);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto sent = words(8);
    ASSERT_EQ(writer->write(sent.data(), 8), 8);
    // The writer laps the ring while the consumer still holds the words.
    const auto lap = words(8, 50);
    // Writing from inside the consumer makes the overlap certain without a second thread. The
    // reader has to look at the writer's progress again after the consumer returns: the consumer
    // reports success, yet the words may have changed under it.
    const ssize_t result = reader->read(
        [&](const void*, size_t) {
            writer->write(lap.data(), lap.size());
            return true;
        },
        8);
    EXPECT_EQ(result, Reader::OVERRUN);
}

TEST_F(SdsStreamTest, ConsumerFunctionRunsTwiceAcrossTheWrapAndMayRefuse) {
    make(8);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto head = words(6);
    ASSERT_EQ(writer->write(head.data(), 6), 6);
    // Moves the cursor to 6, so that the next five words start two slots before the end of the
    // ring.
    ASSERT_EQ(readAll(*reader, 6), head);
    const auto wrapped = words(5, 20);  // slots 6, 7, 0, 1, 2
    ASSERT_EQ(writer->write(wrapped.data(), 5), 5);

    LogCapture capture;
    // A consumer that returns false turns the read into INVALID and consumes nothing. The cursor
    // stays at 6, and the same five words are delivered further down.
    EXPECT_EQ(reader->read([](const void*, size_t) { return false; }, 5), Reader::INVALID);
    EXPECT_EQ(reader->tell(), 6u);
    EXPECT_EQ(reader->read(Reader::Consumer(), 5), Reader::INVALID);
    EXPECT_TRUE(capture.containsAll({"SdsReader:readFailed", "reason=nullFunction"}));
    EXPECT_EQ(reader->read([](const void*, size_t) { return true; }, 0), Reader::INVALID);
    EXPECT_TRUE(capture.containsAll({"reason=invalidNumWords", "numWords=0"}));
    // The cast selects the buffer overload rather than the one taking a consumer.
    EXPECT_EQ(reader->read(static_cast<void*>(nullptr), 5), Reader::INVALID);
    EXPECT_TRUE(capture.containsAll({"SdsReader:readFailed", "reason=nullBuffer"}));

    // The consumer gets contiguous memory, so a read across the end of the ring arrives as two
    // calls: positions 6 and 7 first, then 8 to 10 from slots 0 to 2. The counts passed are words,
    // and the total returned covers both calls.
    std::vector<std::vector<uint16_t>> runs;
    EXPECT_EQ(reader->read(
                  [&](const void* at, size_t count) {
                      const auto* w = static_cast<const uint16_t*>(at);
                      runs.emplace_back(w, w + count);
                      return true;
                  },
                  5),
              5);
    EXPECT_EQ(runs, (std::vector<std::vector<uint16_t>>{{20, 21}, {22, 23, 24}}));
}

TEST_F(SdsStreamTest, SeeksAndTells) {
    make(16);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto sent = words(10);
    ASSERT_EQ(writer->write(sent.data(), 10), 10);
    // Moves the cursor from 0 to 4, six words before the writer's 10. The distance to the reader
    // itself is zero in both directions.
    ASSERT_TRUE(reader->seek(4, Reference::AFTER_READER));
    EXPECT_EQ(reader->tell(Reference::ABSOLUTE), 4u);
    EXPECT_EQ(reader->tell(Reference::BEFORE_WRITER), 6u);
    EXPECT_EQ(reader->tell(Reference::AFTER_READER), 0u);
    EXPECT_EQ(reader->tell(Reference::BEFORE_READER), 0u);

    LogCapture capture;
    // Four minus five, and ten minus eleven below, would fall before position 0. Both seeks are
    // refused, not clamped, and leave the cursor at 4.
    EXPECT_FALSE(reader->seek(5, Reference::BEFORE_READER));
    EXPECT_TRUE(capture.containsAll({"SdsReader:seekFailed", "reason=seekBeforeStreamStart", "reference=BEFORE_READER",
                                     "seekOffset=5", "readerCursor=4"}));
    EXPECT_FALSE(reader->seek(11, Reference::BEFORE_WRITER));
    EXPECT_TRUE(capture.containsAll({"reference=BEFORE_WRITER", "writeStartCursor=10"}));
    EXPECT_EQ(reader->tell(), 4u);
    // The cast makes a value outside the enumeration. tell() answers it with its error offset and
    // seek() with false, without moving.
    EXPECT_EQ(reader->tell(static_cast<Reference>(7)), Stream::INVALID_OFFSET);
    EXPECT_TRUE(capture.containsAll({"SdsReader:tellFailed", "reason=invalidReference"}));
    EXPECT_FALSE(reader->seek(1, static_cast<Reference>(7)));
    EXPECT_EQ(reader->tell(), 4u);

    ASSERT_TRUE(reader->seek(2, Reference::BEFORE_READER));
    // From position 4 back to 2, where the values are 3, 4 and 5.
    EXPECT_EQ(readAll(*reader, 3), words(3, 3));
    ASSERT_TRUE(reader->seek(30, Reference::ABSOLUTE));  // the future is allowed
    // The reader is now 20 words ahead of the writer; the distance is given as 0, because an
    // unsigned offset cannot be negative.
    EXPECT_EQ(reader->tell(Reference::BEFORE_WRITER), 0u);

    // Past the ring: overwritten.
    ASSERT_EQ(writer->write(sent.data(), 10), 10);
    ASSERT_EQ(writer->write(sent.data(), 10), 10);
    // The writer stands at 30, so position 3 is 27 words behind, more than the 16 the ring keeps.
    EXPECT_FALSE(reader->seek(3, Reference::ABSOLUTE));
    EXPECT_TRUE(capture.containsAll({"reason=seekOverwrittenData", "position=3", "writeEndCursor=30"}));
    EXPECT_TRUE(reader->seek(14, Reference::ABSOLUTE));  // 16 behind the writer: still whole
}

TEST_F(SdsStreamTest, ClosedReaderStopsAtItsCloseIndex) {
    make(16);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto sent = words(10);
    ASSERT_EQ(writer->write(sent.data(), 10), 10);
    // The close index is the cursor plus four, here position 4. The ten words are already written,
    // but the reader gets only those below the index and then CLOSED.
    ASSERT_TRUE(reader->close(4, Reference::AFTER_READER));
    EXPECT_EQ(readAll(*reader, 10), words(4));
    uint16_t word;
    EXPECT_EQ(reader->read(&word, 1), Reader::CLOSED);
    LogCapture capture;
    // Without a reference the offset is absolute. Position 6 holds valid data, but lies past the
    // index at which this reader ends.
    EXPECT_FALSE(reader->seek(6));
    EXPECT_TRUE(capture.containsAll({"reason=seekBeyondCloseIndex", "position=6", "readerCloseIndex=4"}));
}

TEST_F(SdsStreamTest, ReaderSlotsEphemeralAndByNumber) {
    block_ = std::make_unique<Block>(Stream::calculateBufferSize(kMicWords, 2, 10));
    stream_ = Stream::create(block_->buffer(), 2, 10, 9);
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < 9; ++i) {
        readers.push_back(stream_->createReader(ReaderPolicy::NONBLOCKING));
        ASSERT_TRUE(readers.back());
        // The search takes the lowest free slot, so the ids come in order.
        EXPECT_EQ(readers.back()->getId(), static_cast<size_t>(i));
    }
    LogCapture capture;
    // Slot 9 is still free, but the search stops at the ephemeral slots. Otherwise a reader
    // without a number could take a slot kept for one that asks by number.
    EXPECT_FALSE(stream_->createReader(ReaderPolicy::NONBLOCKING));
    EXPECT_TRUE(capture.containsAll({"SharedDataStream:createReaderFailed", "reason=noAvailableReaders"}));
    auto ninth = stream_->createReader(9, ReaderPolicy::BLOCKING);
    ASSERT_TRUE(ninth);
    EXPECT_FALSE(stream_->createReader(9, ReaderPolicy::BLOCKING));
    EXPECT_TRUE(capture.containsAll({"SharedDataStream:createReaderLockedFailed", "reason=readerAlreadyAttached",
                                     "readerId=9", "forceReplacement=false"}));
    // Ten slots have the ids 0 to 9, so 10 is the first invalid one.
    EXPECT_FALSE(stream_->createReader(10, ReaderPolicy::BLOCKING));
    EXPECT_TRUE(capture.containsAll({"reason=invalidId", "readerId=10"}));
    // The last argument forces the replacement while ninth still holds the slot.
    EXPECT_TRUE(stream_->createReader(9, ReaderPolicy::BLOCKING, false, true));

    // A destroyed reader frees its slot for the next first-free search.
    readers[4].reset();
    auto again = stream_->createReader(ReaderPolicy::NONBLOCKING);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getId(), 4u);
    // Slot 4's flag byte in the block itself: taken again after the reset.
    EXPECT_EQ(block_->data()[80 + 4], 1);
}

TEST_F(SdsStreamTest, NewReadersStartAtNewDataOrTheOldestIntactWord) {
    make(16);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    const auto sent = words(10);
    ASSERT_EQ(writer->write(sent.data(), 10), 10);
    auto fromStart = stream_->createReader(ReaderPolicy::NONBLOCKING);
    // The second argument starts the reader at the writer's position, so it skips the ten words
    // already written.
    auto fresh = stream_->createReader(ReaderPolicy::NONBLOCKING, true);
    EXPECT_EQ(fromStart->tell(), 0u);
    EXPECT_EQ(fresh->tell(), 10u);
    // Only this write comes after fresh attached, so these three words are all it reads.
    ASSERT_EQ(writer->write(sent.data(), 3), 3);
    EXPECT_EQ(readAll(*fresh, 16), words(3));

    ASSERT_EQ(writer->write(sent.data(), 10), 10);  // 23 written: the ring wrapped
    auto oldest = stream_->createReader(ReaderPolicy::NONBLOCKING);
    // Position 0 is overwritten by now, so a reader that wants old data starts at the oldest word
    // still in the ring, position 7, and has exactly 16 words to read.
    EXPECT_EQ(oldest->tell(), 23u - 16u);
    EXPECT_EQ(readAll(*oldest, 16).size(), 16u);
}

TEST_F(SdsStreamTest, BlockingWriterWaitsForSpaceAndWritesWhatFits) {
    make(8);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::BLOCKING);
    const auto sent = words(6);
    ASSERT_EQ(writer->write(sent.data(), 6), 6);
    // Two slots are free. The writer waits only when there is no room at all; otherwise it writes
    // a part and returns that count, so callers must be ready to send the rest.
    EXPECT_EQ(writer->write(sent.data(), 6), 2);  // what fits
    EXPECT_EQ(writer->write(sent.data(), 6, milliseconds(20)), Writer::TIMEDOUT);

    // The ring is full, so this write without a limit waits until the reader takes three words and
    // then writes those three. If the read happens first, the result is the same.
    auto blocked = std::async(std::launch::async, [&] { return writer->write(sent.data(), 6); });
    ASSERT_EQ(readAll(*reader, 3), words(3));
    ASSERT_EQ(blocked.wait_for(port::testing::scaled(milliseconds(5000))), std::future_status::ready);
    EXPECT_EQ(blocked.get(), 3);
    // A reader that goes away gives its space back too.
    auto waiting = std::async(std::launch::async, [&] { return writer->write(sent.data(), 4); });
    // The ring is full again. Once its only reader is gone nothing holds the writer back, so all
    // four words fit.
    reader.reset();
    ASSERT_EQ(waiting.wait_for(port::testing::scaled(milliseconds(5000))), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 4);
}

TEST_F(SdsStreamTest, BlockingWriterHandsEveryWordOverWithoutOverrun) {
    make(64);
    auto reader = stream_->createReader(ReaderPolicy::BLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::BLOCKING);
    // Below 65536, so each 16-bit value names one position and a lost, repeated or misplaced word
    // shows up as a mismatch.
    constexpr size_t kTotal = 60000;
    // A chunk does not divide the ring of 64 evenly, so chunks cross its end and writes are often
    // cut short.
    constexpr size_t kChunk = 48;
    auto writing = std::async(std::launch::async, [&] {
        std::vector<uint16_t> chunk(kChunk);
        for (size_t position = 0; position < kTotal;) {
            for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<uint16_t>(position + i);
            // The chunk is filled anew from the position reached, so after a partial write the
            // rest is sent next. The minimum keeps the last write from going past the total.
            const ssize_t wrote = writer->write(chunk.data(), std::min(kChunk, kTotal - position));
            if (wrote <= 0) return false;
            position += static_cast<size_t>(wrote);
        }
        return true;
    });
    size_t position = 0, wrong = 0;
    std::vector<uint16_t> chunk(kChunk);
    while (position < kTotal) {
        // The limit turns a missed wake-up into a failed test instead of an endless wait.
        const ssize_t got = reader->read(chunk.data(), kChunk, milliseconds(10000));
        ASSERT_GT(got, 0) << "at " << position;
        // Mismatches are counted and checked once at the end, so that a fault does not print
        // thousands of failures.
        for (ssize_t i = 0; i < got; ++i) wrong += chunk[i] != static_cast<uint16_t>(position + i);
        position += static_cast<size_t>(got);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(writing.get());
}

TEST_F(SdsStreamTest, BlockingReaderWaitsForDataOrTheClose) {
    make(16);
    auto reader = stream_->createReader(ReaderPolicy::BLOCKING);
    // An OVERWRITING writer publishes without the lock: the wait without
    // limit must still see its one notification.
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    uint16_t buffer[16];
    EXPECT_EQ(reader->read(buffer, 16, milliseconds(20)), Reader::TIMEDOUT);

    auto waiting = std::async(std::launch::async, [&] {
        std::vector<uint16_t> got(16);
        // Five words are enough to end the wait although 16 were asked for: a blocking read
        // returns what is there and does not wait to fill its buffer.
        const ssize_t n = reader->read(got.data(), got.size());
        got.resize(n > 0 ? n : 0);
        return got;
    });
    const auto sent = words(5);
    ASSERT_EQ(writer->write(sent.data(), 5), 5);
    ASSERT_EQ(waiting.wait_for(port::testing::scaled(milliseconds(5000))), std::future_status::ready);
    EXPECT_EQ(waiting.get(), sent);

    // The reader has caught up, so only the close can end this read. Whether the close comes
    // before or during the wait, the answer is CLOSED.
    auto closing = std::async(std::launch::async, [&] { return reader->read(buffer, 16); });
    writer->close();
    ASSERT_EQ(closing.wait_for(port::testing::scaled(milliseconds(5000))), std::future_status::ready);
    EXPECT_EQ(closing.get(), Reader::CLOSED);
}

TEST_F(SdsStreamTest, ReadersHandlesAreTriggeredAfterWritesUntilClosed) {
    make(16);
    auto reader = stream_->createReader(ReaderPolicy::NONBLOCKING);
    auto writer = stream_->createWriter(WriterPolicy::OVERWRITING);
    std::atomic<int> triggered{0};
    auto handle = std::make_shared<NotificationHandle>([&] { ++triggered; });
    reader->setNotificationHandle(handle);
    const auto sent = words(2);
    writer->write(sent.data(), 2);
    writer->write(sent.data(), 2);
    // The count is read as soon as the writes return, so the handle must be triggered within
    // write() itself, once per write and not once per word.
    EXPECT_EQ(triggered.load(), 2);
    reader->closeHandle();
    writer->write(sent.data(), 2);
    EXPECT_EQ(triggered.load(), 2);
    // Only the test's own pointer is left, so closing the handle also released the stream's share
    // of it.
    EXPECT_EQ(handle.use_count(), 1);
}

}  // namespace
