// The whole-stream crypto sink against openssl enc: what it encrypts
// openssl decrypts, what openssl encrypts it decrypts, in chunks from one
// byte up; the block timing of the cipher stream; bad key material.
#include "../../codecs/tests/CodecTestSupport.h"
#include "oxad/CryptoDataSink.h"
#include "port/testing/temp_root.h"

namespace Oxad {
namespace test {
namespace {

// One sender, crypto sink and recorder in a row. run() ends the stream, so a chain serves for one
// run and the tests build a new one each time.
struct CryptoChain {
    CryptoChain(CryptoDataSink::Operation operation, const CryptoKeyData &key) {
        head = std::make_shared<qzf::Sender<Chunk>>();
        sink = qzf::connect(head, std::make_shared<CryptoDataSink>(operation, key, "test"));
        out = qzf::connect(sink, std::make_shared<Recorder>());
    }
    // `bytes` in chunks of `size` bytes, then the end of the stream.
    std::string run(const std::string &bytes, size_t size) {
        // Empty input pushes no chunk, just the end. The last chunk may be short: 1000 bytes in
        // chunks of 17 make 58 full ones and one of 14.
        for (size_t at = 0; at < bytes.size(); at += size) {
            const std::string part = bytes.substr(at, size);
            head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(part.data()), uint32_t(part.size())),
                             int64_t(at), false, OutputAudioFormat(), false, nullptr));
        }
        // The end makes the sink write its final block, so the output is joined only afterwards.
        head->pushEos();
        EXPECT_TRUE(endedOnce(*out));
        return joined(dataChunks(*out));
    }
    std::shared_ptr<qzf::Sender<Chunk>> head;
    std::shared_ptr<CryptoDataSink> sink;
    std::shared_ptr<Recorder> out;
};

class CryptoTest : public ::testing::Test {
protected:
    // Runs the openssl tool with the test's key and IV. Given raw with -K and -iv, they bypass
    // password derivation, so the output is bare ciphertext with no salt header and can be
    // compared byte for byte.
    std::string openssl(bool encrypt, const std::string &in) {
        const std::string input = root.path() + "/in.bin";
        const std::string output = root.path() + "/out.bin";
        writeFile(input, in);
        tool("/usr/bin/openssl", {"enc", "-aes-128-cbc", encrypt ? "-e" : "-d", "-K", hex(key.key()), "-iv",
                                  hex(key.iv()), "-in", input, "-out", output}, true);
        return readFile(output);
    }
    PipelineFixture fixture;
    port::testing::TempRoot root{"crypto"};
    const CryptoKeyData key = TestPipeline::key(9, 0);
};

// Since 131 is odd, the bytes run through all 256 values before repeating (7, 138, 13 and so on),
// so a lost block or two swapped neighbours change the text.
std::string patterned(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = char((i * 131 + 7) & 0xFF);
    return s;
}

TEST_F(CryptoTest, BothDirectionsAgreeWithOpensslInAnyChunkSize) {
    // The lengths sit around the block edge. Padding adds 1 to 16 bytes: 0 gives 16, 15 gives 16,
    // 16 gives 32 and 65537 gives 65552.
    for (size_t length : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(1000), size_t(65537)}) {
        const std::string plain = patterned(length);
        const std::string reference = openssl(true, plain);
        for (size_t size : {size_t(1), size_t(7), size_t(16), size_t(17), size_t(4096)}) {
            // Encrypting nothing pushes no chunk at any size, so one pass is enough.
            if (length == 0 && size > 1) continue;
            CryptoChain encrypt(CryptoDataSink::Operation::Encrypt, key);
            EXPECT_EQ(encrypt.run(plain, size), reference) << length << " bytes in chunks of " << size;
            EXPECT_EQ(encrypt.sink->bytes(), reference.size());
            CryptoChain decrypt(CryptoDataSink::Operation::Decrypt, key);
            // Decrypts openssl's output, not the sink's own, so an error made alike in both
            // directions would still show.
            EXPECT_EQ(decrypt.run(reference, size), plain) << length << " bytes in chunks of " << size;
        }
    }
}

TEST_F(CryptoTest, OutputFollowsTheCipherBlocks) {
    CryptoChain encrypt(CryptoDataSink::Operation::Encrypt, key);
    std::vector<size_t> sizes;
    auto completion = makeReleaseCallback([] {});
    // Ten bytes at a time: 10 fill no block, 20 complete one and leave 4, 30 leave 14. The second
    // chunk, which completes the block, carries the completion object.
    for (int i = 0; i < 3; ++i) {
        Chunk in = bytesChunk(10, 960 * i, uint8_t(i));
        in.hasFormat = true;
        in.format.sampleRate = 48000;
        if (i == 1) in.releaseCallback = completion;
        encrypt.head->push(in);
        sizes.push_back(dataChunks(*encrypt.out).size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{0, 1, 1})) << "nothing, one block, nothing";
    const Chunk block = dataChunks(*encrypt.out)[0];
    EXPECT_EQ(block.data->size, 16u);
    EXPECT_EQ(block.timestamp, Chunk::kNoTimestamp);
    EXPECT_FALSE(block.hasFormat);
    EXPECT_EQ(block.releaseCallback, completion) << "the input's completion object travels with its output";
    encrypt.head->pushEos();
    ASSERT_EQ(dataChunks(*encrypt.out).size(), 2u);
    EXPECT_EQ(dataChunks(*encrypt.out)[1].data->size, 16u) << "14 bytes and 2 of padding";
    EXPECT_EQ(encrypt.sink->bytes(), 32u);

    CryptoChain whole(CryptoDataSink::Operation::Encrypt, key);
    EXPECT_EQ(whole.run(std::string(32, 'x'), 32).size(), 48u) << "a full block of padding";

    CryptoChain decrypt(CryptoDataSink::Operation::Decrypt, key);
    // 20 bytes encrypt to 32. The sink can release the first 16 at once but holds the second
    // block, which may contain padding to strip; the end releases its 4 real bytes.
    const std::string cipher = openssl(true, std::string(20, 'y'));
    decrypt.head->push(Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(cipher.data()), 32), -1, false,
                             OutputAudioFormat(), false, nullptr));
    ASSERT_EQ(dataChunks(*decrypt.out).size(), 1u);
    EXPECT_EQ(dataChunks(*decrypt.out)[0].data->size, 16u) << "the last block waits for the end";
    decrypt.head->pushEos();
    EXPECT_EQ(joined(dataChunks(*decrypt.out)), std::string(20, 'y'));
}

TEST_F(CryptoTest, EmptyDecryptionEndsQuietlyAndBadKeysAreRefused) {
    CryptoChain decrypt(CryptoDataSink::Operation::Decrypt, key);
    // No input at all is not a whole padded ciphertext, yet it must not be logged as a cipher
    // failure.
    decrypt.head->pushEos();
    EXPECT_TRUE(endedOnce(*decrypt.out));
    EXPECT_FALSE(fixture.os().logged("failedToRunCipher"));

    CryptoChain corrupt(CryptoDataSink::Operation::Decrypt, key);
    // The length is a whole number of blocks, so the failure comes from the padding check at the
    // end, not from a short block.
    corrupt.run(std::string(32, 'z'), 32);
    EXPECT_TRUE(fixture.os().logged("CryptoDataSink:virtual void Oxad::CryptoDataSink::eos():failedToRunCipher", 1));
    EXPECT_TRUE(endedOnce(*corrupt.out)) << "the end still goes on";

    const std::vector<unsigned char> sixteen(16, 1);
    // One argument is wrong at a time, so each size check is tested by itself.
    for (size_t size : {size_t(15), size_t(17), size_t(0)}) {
        const std::vector<unsigned char> wrong(size, 1);
        EXPECT_THROW(CryptoDataSink(CryptoDataSink::Operation::Encrypt, CryptoKeyData(wrong, sixteen, 0), "t"),
                     std::runtime_error);
        EXPECT_THROW(CryptoDataSink(CryptoDataSink::Operation::Encrypt, CryptoKeyData(sixteen, wrong, 0), "t"),
                     std::runtime_error);
    }
    // EXPECT_THROW cannot look at the message, so the same failures are caught by hand here.
    try {
        CryptoDataSink(CryptoDataSink::Operation::Encrypt, CryptoKeyData(std::vector<unsigned char>(15), sixteen, 0),
                       "t");
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "invalidKeySize");
    }
    try {
        CryptoDataSink(CryptoDataSink::Operation::Decrypt, CryptoKeyData(sixteen, std::vector<unsigned char>(17), 0),
                       "t");
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "invalidIVSize");
    }
    EXPECT_TRUE(fixture.os().logged("CryptoDataSink:CryptoDataSink:invalidKeySize,expected=16,got=15", 1));
    EXPECT_TRUE(fixture.os().logged("CryptoDataSink:CryptoDataSink:invalidIVSize,expected=16,got=17", 1));
    // Covers the records of the whole test, including those of the chains that ran with this key.
    for (const LogRecord &r : fixture.os().logs()) {
        EXPECT_EQ(r.text.find(hex(key.key())), std::string::npos) << "no key material in the log: " << r.text;
    }
}

}  // namespace
}  // namespace test
}  // namespace Oxad
