// The shared data stream between processes: the microphone stream's
// geometry in a region of the shared-memory service, written here, read by
// probe processes and checked byte for byte by an independent Python reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clientsdk/SharedDataStream.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "sharedmem/IShmInterface.h"

using orlinClientSDK::qvx_core::sds::Buffer;
using Stream = orlinClientSDK::qvxCommon::utils::sds::SharedDataStream<orlinClientSDK::qvx_core::sds::InterProcessSDSTraits>;
using port::testing::eventually;
using port::testing::Process;

namespace {

constexpr const char* kRegion = "vantor-micStream";
constexpr size_t kMicWords = 272000;
constexpr size_t kReaders = 10;
// Slots 0 to 8 are handed out by the first-free search; slot 9 has to be asked for by number.
constexpr size_t kEphemeral = 9;
const size_t kStreamSize = Stream::calculateBufferSize(kMicWords, 2, kReaders);
// The region is larger than the stream it holds.
const size_t kRegionSize = kStreamSize + 1024;

// 64-bit FNV-1a over the words' bytes in memory order, as 16 hex digits. It lets a probe report
// what it read in one short line; both sides must hash the same way for the answers to match.
std::string fnvHex(const std::vector<uint16_t>& words) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
    for (size_t i = 0; i < words.size() * 2; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

// Each value depends only on its stream position, so samples(1600, 1600) continues samples(1600,
// 0) without a seam. The product is shifted before it is cut to 16 bits: position 1 gives
// 2654435761 >> 7 = 20737779, stored as 28403.
std::vector<uint16_t> samples(size_t count, size_t first) {
    std::vector<uint16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>((first + i) * 2654435761u >> 7);
    return out;
}

// Whether the process is asleep in the kernel's futex call.
bool waitingOnFutex(pid_t pid) {
    std::ifstream syscallFile("/proc/" + std::to_string(pid) + "/syscall");
    // Stays -1 when the process is gone and the file cannot be opened, so the answer is then
    // false. A process that is not blocked has a word instead of a number there, which does not
    // match either.
    long number = -1;
    syscallFile >> number;
    return number == SYS_futex;
}

class SdsProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        shmd_ = std::make_unique<Process>(std::vector<std::string>{SHMD_PATH});
        // Its socket may exist a moment before it listens: wait until it answers.
        ASSERT_TRUE(eventually(
            [this] {
                service_ = SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME));
                return service_ != nullptr;
            },
            std::chrono::milliseconds(5000), std::chrono::milliseconds(10)));
        fd_ = service_->openFile(kRegion, static_cast<unsigned>(kRegionSize), O_CREAT | O_RDWR);
        ASSERT_GE(fd_, 0);
        void* block = mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        ASSERT_NE(block, MAP_FAILED);
        block_ = static_cast<uint8_t*>(block);
        // The buffer covers only the stream's part of the mapping, so the last 1024 bytes of the
        // region stay outside it. The stream works directly in the mapped block, which must
        // outlive it.
        stream_ = Stream::create(std::make_shared<Buffer>(kStreamSize, block_), 2, kReaders, kEphemeral);
        ASSERT_TRUE(stream_);
        writer_ = stream_->createWriter(Stream::WriterPolicy::OVERWRITING);
        ASSERT_TRUE(writer_);
    }
    void TearDown() override {
        // Writer and stream still update flags and the user count in the block when they go, so
        // both must be gone before the unmapping. The checks below cover a SetUp that stopped
        // halfway.
        writer_.reset();
        stream_.reset();
        if (block_) munmap(block_, kRegionSize);
        if (fd_ >= 0) close(fd_);
    }

    // A probe process attached to the stream.
    std::unique_ptr<Process> probe() {
        auto process = std::make_unique<Process>(std::vector<std::string>{SDS_PROBE_PATH});
        // The probe works out the data size from the block itself, so the right word count shows
        // that it found the same geometry. ASSERT cannot be used here because the method returns a
        // value.
        EXPECT_EQ(ask(*process, "attach " + std::string(kRegion) + " " + std::to_string(kRegionSize) + " " +
                                std::to_string(kStreamSize)),
                  "attached " + std::to_string(kMicWords));
        return process;
    }
    static std::string ask(Process& process, const std::string& command) {
        process.writeLine(command);
        std::string answer;
        // The placeholder equals no expected answer, so a silent probe shows up as a failed
        // comparison.
        return process.readLine(answer, std::chrono::milliseconds(10000)) ? answer : "<no answer>";
    }
    void write(const std::vector<uint16_t>& words) {
        ASSERT_EQ(writer_->write(words.data(), words.size()), static_cast<ssize_t>(words.size()));
    }

    // Declared first, so it exists before SetUp starts the daemon and is destroyed after shmd_.
    port::testing::TempRoot root_{"sds"};
    std::unique_ptr<Process> shmd_;
    std::shared_ptr<SharedMem::IShmInterface> service_;
    int fd_ = -1;
    uint8_t* block_ = nullptr;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<Stream::Writer> writer_;
};

TEST_F(SdsProcessTest, IndependentReaderSeesTheMicrophoneLayout) {
    auto lastSlot = probe();
    auto firstFree = probe();
    // Both readers attach before the write, so their cursors start at 0.
    EXPECT_EQ(ask(*lastSlot, "reader 9 0 0 0"), "reader 9");
    EXPECT_EQ(ask(*firstFree, "reader any 0 0 0"), "reader 0");
    const auto words = samples(10, 0);
    write(words);
    const std::vector<uint16_t> firstFive(words.begin(), words.begin() + 5);
    EXPECT_EQ(ask(*lastSlot, "read 5 100"), "read 5 " + fnvHex(firstFive) + " 5");

    std::ostringstream expectation;
    const uint64_t none = ~uint64_t{0};
    // Three users are this process and two probes. Slots 0 and 9 are enabled and have an all-ones
    // close index, meaning no end yet; only slot 9 has read, so its cursor is 5. The offsets
    // follow from ten slots: 80 + 10 flags rounded up to 96, then 80 bytes of cursors and 80 of
    // close indices.
    expectation << R"({"size": )" << kRegionSize << R"(, "wordSize": 2, "maxReaders": 10, "maxEphemeralReaders": 9, )"
                << R"("writeStart": 10, "users": 3, "enabled": [1,0,0,0,0,0,0,0,0,1], )"
                << R"("cursors": [0,0,0,0,0,0,0,0,0,5], "closeIndices": [)" << none << ",0,0,0,0,0,0,0,0," << none
                << R"(], "offsets": [96, 176, 256], "words": [)";
    for (size_t i = 0; i < words.size(); ++i) expectation << (i ? "," : "") << words[i];
    expectation << "]}";
    // The Python reader opens the region through this process's descriptor, so it needs neither
    // the service nor the stream code. fd_ must stay open until it has finished.
    const std::string region = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_);
    const auto result =
        port::testing::runProgram("/usr/bin/python3", {SDS_LAYOUT_CHECK, region, expectation.str()}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output, "ok\n");
}

TEST_F(SdsProcessTest, TenReaderProcessesGetEveryWordAndAKilledWaiterIsReplaced) {
    std::vector<std::unique_ptr<Process>> readers;
    std::vector<std::string> slots;
    for (size_t i = 0; i < kReaders; ++i) {
        readers.push_back(probe());
        // The search covers nine slots, so the tenth reader has to name slot 9.
        const std::string answer = ask(*readers.back(), i < kEphemeral ? "reader any 1 0 0" : "reader 9 1 0 0");
        // A prefix test: a refused probe answers "noreader", which does not start with "reader ".
        ASSERT_EQ(answer.rfind("reader ", 0), 0u) << answer;
        slots.push_back(answer.substr(7));
    }
    // One reader waits for data and dies while it waits.
    constexpr size_t kVictim = 3;
    readers[kVictim]->writeLine("read 1 60000");
    const pid_t victim = readers[kVictim]->pid();
    // The kill must hit the reader asleep in its wait, not on the way there, so the test first
    // sees it in the futex call.
    ASSERT_TRUE(eventually([victim] { return waitingOnFutex(victim); }, std::chrono::milliseconds(5000)));
    readers[kVictim]->kill(SIGKILL);

    constexpr size_t kChunk = 1600;
    // 10 * 1600 = 16000 words are far fewer than the 272000 in the ring, so the overwriting writer
    // cannot overrun a slow reader.
    constexpr size_t kChunks = 10;
    for (size_t i = 0; i < kReaders; ++i) {
        // Asked before the first write, so the nine readers run side by side with the writer.
        if (i != kVictim) readers[i]->writeLine("read " + std::to_string(kChunk * kChunks) + " 50");
    }
    std::vector<uint16_t> all;
    for (size_t c = 0; c < kChunks; ++c) {
        const auto chunk = samples(kChunk, c * kChunk);
        write(chunk);
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    const std::string expected = "read " + std::to_string(all.size()) + " " + fnvHex(all);
    for (size_t i = 0; i < kReaders; ++i) {
        if (i == kVictim) continue;
        std::string answer;
        ASSERT_TRUE(readers[i]->readLine(answer, std::chrono::milliseconds(20000))) << "reader " << i;
        // Only the word count and hash are compared; what follows them in the answer is left open.
        EXPECT_EQ(answer.substr(0, expected.size()), expected) << "reader " << i;
    }

    // The dead reader's slot is still taken until it is replaced by force.
    auto replacement = probe();
    EXPECT_EQ(ask(*replacement, "reader " + slots[kVictim] + " 1 1 0"), "noreader");
    // Only the last argument differs from the refused request, and it forces the takeover.
    EXPECT_EQ(ask(*replacement, "reader " + slots[kVictim] + " 1 1 1"), "reader " + slots[kVictim]);
    const auto fresh = samples(100, 99999);
    write(fresh);
    // The replacement gets the fresh words and none of the 16000 written before it attached.
    EXPECT_EQ(ask(*replacement, "read 100 50"), "read 100 " + fnvHex(fresh) + " 100");
}

}  // namespace
