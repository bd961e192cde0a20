// Segment decryption checked against OpenSSL's command line encrypting the
// same bytes, and SAMPLE-AES against an ffmpeg-made ADTS stream whose
// samples the test encrypts with the command line.
#include "media/playlists/Decryption.h"

#include <gtest/gtest.h>

#include "media/testing/Fixtures.h"
#include "media/testing/LogRecorder.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

using namespace Media;
using namespace Media::Sourcer;

namespace {
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";
const std::string kIvHex = "f0e0d0c0b0a090807060504030201000";

// Reads the text two digits at a time, so "0a0b" gives the bytes 10 and 11. The bound i + 1 < size
// leaves out an odd last digit instead of reading past the end.
std::vector<uint8_t> fromHex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Pipes the clear bytes through the openssl program with the fixed key and IV, so the expected
// values do not depend on the code under test. With padding, 1 to 16 bytes are added to reach a
// multiple of 16; without it, the input must already be whole blocks and keeps its length.
std::string opensslEncrypt(const std::string &clear, bool padding) {
    std::vector<std::string> args{"enc", "-aes-128-cbc", "-K", kKeyHex, "-iv", kIvHex};
    if (!padding) args.push_back("-nopad");
    return port::testing::runProgram("/usr/bin/openssl", args, clear).output;
}

struct RecordingSink : DecryptionManager::DecryptorSink {
    std::string bytes;
    std::vector<size_t> pieces;
    // Index of the piece to turn down, compared with the number accepted so far. The value -1
    // matches no count. A refusal sets it back to -1 and records nothing, so the same piece is
    // accepted when it is offered again.
    int refuseAt = -1;
    bool writeDecryptedChunk(const std::vector<char> &chunk) override {
        if (static_cast<int>(pieces.size()) == refuseAt) {
            refuseAt = -1;
            return false;
        }
        pieces.push_back(chunk.size());
        bytes.append(chunk.begin(), chunk.end());
        return true;
    }
};

// The IV goes in as playlist-style text with its "0x" prefix, while the key bytes are set
// directly, so no key has to be fetched. Tests spoil one field of the result to get their failing
// cases.
std::shared_ptr<EncryptionInfo> aesInfo(EncryptionInfo::Type type = EncryptionInfo::AES_128) {
    auto info = std::make_shared<EncryptionInfo>("http://k", "0x" + kIvHex, type);
    info->key = fromHex(kKeyHex);
    return info;
}

std::string pattern(size_t size) {
    std::string text(size, '\0');
    // i * 7 alone would repeat after 256 bytes; adding i / 251 breaks that up, so byte 0 is 0
    // while byte 256 is 1793 & 0xFF = 1. Pieces that are lost, repeated or swapped therefore show
    // up when the output is compared.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return text;
}

class DecryptionTest : public ::testing::Test {
protected:
    RecordingSink sink;
    Testing::LogRecorder recorder;
};
}  // namespace

TEST_F(DecryptionTest, Aes128SegmentMatchesOpenSslAndIsHandedOutInPieces) {
    const std::string clear = pattern(47984);
    const std::string encrypted = opensslEncrypt(clear, true);
    // 47984 is 2999 whole blocks, and padding then adds a full block of 16 bytes, which makes
    // 48000.
    ASSERT_EQ(48000u, encrypted.size());
    DecryptionManager manager(aesInfo(), &sink);
    EXPECT_TRUE(manager.isEncrypted());
    // The input arrives as four pieces of 10000 bytes and one of 8000, and decrypt() runs once
    // after the last of them.
    for (size_t at = 0; at < encrypted.size(); at += 10000) {
        const std::string piece = encrypted.substr(at, 10000);
        ASSERT_TRUE(manager.readChunk(std::vector<char>(piece.begin(), piece.end())));
    }
    ASSERT_TRUE(manager.decrypt());
    while (manager.hasDecryptedData()) manager.writeChunkToSink();
    // The sizes add up to 47984: the 16 padding bytes are gone, and the last piece holds what is
    // left after two full ones.
    EXPECT_EQ((std::vector<size_t>{16368, 16368, 15248}), sink.pieces);
    EXPECT_EQ(clear, sink.bytes);
}

TEST_F(DecryptionTest, CorruptLastBlockFailsWithoutOutput) {
    std::string encrypted = opensslEncrypt(pattern(1000), true);
    // In CBC a changed byte in the last cipher block spoils that block's clear text and with it
    // the padding. The 1000 bytes were padded to 1008, so the 62 blocks before it still decrypt
    // properly, yet none of them may be handed out.
    encrypted.back() ^= 0x5A;
    DecryptionManager manager(aesInfo(), &sink);
    manager.readChunk(std::vector<char>(encrypted.begin(), encrypted.end()));
    EXPECT_FALSE(manager.decrypt());
    EXPECT_FALSE(manager.hasDecryptedData());
    EXPECT_TRUE(recorder.has("AES128Decrypter:logDecryptFailed", "reason=unableToDecryptFinalize"));
}

TEST_F(DecryptionTest, MissingKeyIvOrMethodFails) {
    auto noIv = aesInfo();
    noIv->iv.clear();
    // One manager goes through all the cases; reInitialize swaps in the next faulty info.
    DecryptionManager manager(noIv, &sink);
    EXPECT_FALSE(manager.decrypt());
    EXPECT_TRUE(recorder.has("DecryptionManager:decrypt", "ivSize=0"));
    auto noKey = aesInfo();
    noKey->key.clear();
    manager.reInitialize(noKey);
    // Without key bytes the manager reports the stream as not encrypted, but decrypt() must still
    // fail instead of passing the data through.
    EXPECT_FALSE(manager.isEncrypted());
    EXPECT_FALSE(manager.decrypt());
    auto other = aesInfo(EncryptionInfo::UNSUPPORTED);
    manager.reInitialize(other);
    EXPECT_FALSE(manager.decrypt());
    EXPECT_TRUE(recorder.has("DecryptionManager:decrypt", "reason=unexpectedEncryptionType"));
    auto shortKey = aesInfo();
    shortKey->key.resize(5);
    manager.reInitialize(shortKey);
    // 32 bytes are two whole blocks, so the input length is not what is wrong here; the key has 5
    // bytes instead of 16.
    manager.readChunk(std::vector<char>(32, 'x'));
    EXPECT_FALSE(manager.decrypt());
}

TEST_F(DecryptionTest, RefusingSinkKeepsThePosition) {
    const std::string clear = pattern(40000);
    const std::string encrypted = opensslEncrypt(clear, true);
    DecryptionManager manager(aesInfo(), &sink);
    manager.readChunk(std::vector<char>(encrypted.begin(), encrypted.end()));
    ASSERT_TRUE(manager.decrypt());
    // Refuses the second piece once. The calls below then return 16368, 0 and 16368: the third one
    // offers the refused piece again, and a position moved on by the refusal would lose those
    // bytes.
    sink.refuseAt = 1;
    EXPECT_EQ(16368u, manager.writeChunkToSink());
    EXPECT_EQ(0u, manager.writeChunkToSink());
    EXPECT_EQ(16368u, manager.writeChunkToSink());
    // The flush hands out the rest in one call and returns its size, 40000 - 32736 = 7264.
    EXPECT_EQ(40000u - 2 * 16368u, manager.flushDataToSink());
    EXPECT_EQ(clear, sink.bytes);
    EXPECT_FALSE(manager.hasDecryptedData());

    // With no sink to write to, the call reports 0 bytes written.
    DecryptionManager unsunk(aesInfo(), nullptr);
    EXPECT_EQ(0u, unsunk.writeDataToSink({1, 2, 3}));
}

TEST_F(DecryptionTest, ReInitializeDropsPendingBytes) {
    const std::string encrypted = opensslEncrypt(pattern(20000), true);
    DecryptionManager manager(aesInfo(), &sink);
    manager.readChunk(std::vector<char>(encrypted.begin(), encrypted.end()));
    ASSERT_TRUE(manager.decrypt());
    // Takes 16368 of the 20000 bytes, so 3632 are still pending when the manager is initialized
    // again; they belong to the old stream and must not reach the sink.
    manager.writeChunkToSink();
    manager.reInitialize(aesInfo());
    EXPECT_FALSE(manager.hasDecryptedData());
}

TEST_F(DecryptionTest, InitSectionEncryptedEntriesBecomeClear) {
    DecryptionManager manager(aesInfo(), &sink);
    EXPECT_EQ(0u, manager.writeMediaInitSection());
    // Both "enca" marks, at offsets 2 and 8, become "mp4a". The two names are equally long, so the
    // section keeps its 14 bytes and nothing after a mark moves.
    const std::string section = "xxencayyencazz";
    manager.readMediaInitSection(std::vector<char>(section.begin(), section.end()));
    EXPECT_EQ(section.size(), manager.writeMediaInitSection());
    EXPECT_EQ("xxmp4ayymp4azz", sink.bytes);
    manager.clearMediaInitSection();
    // Here the mark takes up the very last four bytes of the section, and the expected result is
    // that it stays as it is.
    const std::string tail = "abenca";
    manager.readMediaInitSection(std::vector<char>(tail.begin(), tail.end()));
    // The sink appends, so the first section has to be cleared out before the second can be
    // compared alone.
    sink.bytes.clear();
    manager.writeMediaInitSection();
    EXPECT_EQ("abenca", sink.bytes);
}

TEST_F(DecryptionTest, SampleAesAdtsFramesDecryptToTheOriginalStream) {
    port::testing::TempRoot root{"saes"};
    const std::string path = Testing::makeFixture(root.path(), "tone.aac", Testing::FixtureKind::AacAdts, 0.3);
    ASSERT_FALSE(path.empty());
    const std::string clear = Testing::readFile(path);
    std::string encrypted;
    size_t frames = 0;
    // Walks the ADTS frames by the length in their headers. The condition keeps the 7 header bytes
    // inside the data.
    for (size_t at = 0; at + 7 <= clear.size(); ++frames) {
        const auto *h = reinterpret_cast<const uint8_t *>(clear.data() + at);
        // The frame length has 13 bits spread over three bytes and includes the header. With h[3]
        // & 3 = 0, h[4] = 0x2E and h[5] = 0x7F it is 46 * 8 + 3 = 371.
        const size_t length = ((h[3] & 0x03u) << 11) | (h[4] << 3) | (h[5] >> 5);
        // Stops on a damaged length; a length of 0 would keep the loop on the same frame forever.
        ASSERT_GE(length, 7u);
        // A set lowest bit in h[1] means that the frame has no checksum; otherwise two more bytes
        // follow the 7 header bytes.
        const size_t header = (h[1] & 1) ? 7 : 9;
        std::string frame = clear.substr(at, length);
        const size_t start = header + 16;
        if (frame.size() >= start + 16) {
            // The header and 16 bytes after it stay clear, as does a tail shorter than a block. A
            // 200-byte frame with a 7-byte header starts at 23, has 11 blocks or 176 bytes
            // encrypted, and keeps its last byte clear. Each openssl run starts from the same IV,
            // so the CBC chain begins anew in each frame, and without padding the length in the
            // header stays right.
            const size_t blocks = (frame.size() - start) / 16 * 16;
            frame.replace(start, blocks, opensslEncrypt(frame.substr(start, blocks), false));
        }
        encrypted += frame;
        at += length;
    }
    ASSERT_GT(frames, 5u);
    // Makes sure that something was encrypted; otherwise a decrypter that merely copies its input
    // would pass.
    ASSERT_NE(clear, encrypted);
    SampleAESDecrypter decrypter(fromHex(kKeyHex), fromHex(kIvHex));
    std::vector<uint8_t> out;
    ASSERT_TRUE(decrypter.decrypt(std::vector<uint8_t>(encrypted.begin(), encrypted.end()), &out)) << recorder.dump();
    EXPECT_EQ(clear, std::string(out.begin(), out.end()));
}

TEST_F(DecryptionTest, SampleAesRefusals) {
    SampleAESDecrypter decrypter(fromHex(kKeyHex), fromHex(kIvHex));
    // The 9 is a marker: a refused call must leave the caller's output untouched, which the last
    // check confirms.
    std::vector<uint8_t> out{9};
    EXPECT_FALSE(decrypter.decrypt({}, &out));
    EXPECT_TRUE(recorder.has("SampleAESDecrypter:decrypt", "reason=encryptedDataIsEmpty"));
    port::testing::TempRoot root{"saes2"};
    const std::string mp3 = Testing::readFile(Testing::makeFixture(root.path(), "t.mp3", Testing::FixtureKind::Mp3, 0.3));
    EXPECT_FALSE(decrypter.decrypt(std::vector<uint8_t>(mp3.begin(), mp3.end()), &out));
    EXPECT_TRUE(recorder.has("SampleAESDecrypter:decrypt", "reason=unsupportedCodec"));
    EXPECT_EQ(std::vector<uint8_t>{9}, out);
}

TEST(FFMpegInputBufferTest, ReadAndSeekCallbacks) {
    FFMpegInputBuffer buffer({1, 2, 3, 4, 5});
    uint8_t bytes[8] = {};
    EXPECT_EQ(3, FFMpegInputBuffer::readCallback(&buffer, bytes, 3));
    EXPECT_EQ(3, bytes[2]);
    EXPECT_EQ(0, FFMpegInputBuffer::seekCallback(&buffer, 0, SEEK_SET));
    EXPECT_EQ(5, FFMpegInputBuffer::seekCallback(&buffer, 5, SEEK_SET));
    // Position 5, just past the last byte, is a legal target, but 6 and -1 are refused with -5.
    EXPECT_EQ(-5, FFMpegInputBuffer::seekCallback(&buffer, 6, SEEK_SET));
    EXPECT_EQ(-5, FFMpegInputBuffer::seekCallback(&buffer, -1, SEEK_SET));
    EXPECT_EQ(3, FFMpegInputBuffer::seekCallback(&buffer, 3, SEEK_SET));
    // This whence value asks for the total size, so the answer is 5 although the position is 3.
    EXPECT_EQ(5, FFMpegInputBuffer::seekCallback(&buffer, 0, 0x10000));
    EXPECT_EQ(4, FFMpegInputBuffer::seekCallback(&buffer, -1, SEEK_END));
    // Counted from position 4, where the seek from the end left off, so the result is 2.
    EXPECT_EQ(2, FFMpegInputBuffer::seekCallback(&buffer, -2, SEEK_CUR));
    EXPECT_EQ(-5, FFMpegInputBuffer::seekCallback(nullptr, 1, SEEK_SET));
    EXPECT_EQ(-5, FFMpegInputBuffer::seekCallback(&buffer, 1, 7));
    EXPECT_EQ(0, FFMpegInputBuffer::readCallback(&buffer, bytes, 0));
    // A null destination gives 0 even though three bytes are left to read.
    EXPECT_EQ(0, buffer.read(4, nullptr));
}
