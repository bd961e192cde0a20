// A process that loaded the library while no service was running: every
// call fails the documented way, and the process is told why.
#include "sharedmem/sharedmem.h"

#include "ujo_log.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks how the SharedMem calls answer when no service is registered, and that the size controls
// work on a plain memory file without one. LogCapture installs itself as the log sink, so it has
// to exist before the calls whose messages a test looks up. The sink stores each message as level,
// tag and text joined by bars; an empty tag gives "4||text". The destructor takes the sink away
// while the vector still exists, so no later message reaches a dead object, and then sets the
// level to -1.
struct LogCapture {
    LogCapture() {
        ujoLog_setLevel(0);
        ujoLog_setSink(
            [](int level, const char *tag, const char *text, void *ctx) {
                static_cast<LogCapture *>(ctx)->lines.push_back(std::to_string(level) + "|" + tag + "|" + text);
            },
            this);
    }
    ~LogCapture() {
        ujoLog_setSink(nullptr, nullptr);
        ujoLog_setLevel(-1);
    }
    bool has(const std::string &line) const {
        for (auto &l : lines)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST(SharedMemWithoutService, EveryCallFailsAsDocumented) {
    LogCapture log;
    EXPECT_EQ(SharedMem::getShmInterface(), nullptr);

    // An arbitrary value that would be lost if shmget set or cleared errno on this path.
    errno = 1234;
    EXPECT_EQ(SharedMem::shmget(1, 64, IPC_CREAT | 0600), -1);
    EXPECT_EQ(errno, 1234);  // left untouched
    EXPECT_TRUE(log.has("4||SharedMem:shmget kiln42.service.shm service is not registered"));

    // Cleared so that the EINVAL below can only come from the shmat call.
    errno = 0;
    int hint;
    EXPECT_EQ(SharedMem::shmat(0, &hint, 0), reinterpret_cast<void *>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(SharedMem::shmat(0, nullptr, 0), reinterpret_cast<void *>(-1));
    EXPECT_TRUE(log.has("4||SharedMem: kiln42.service.shm service is not registered"));

    errno = 0;
    EXPECT_EQ(SharedMem::shmdt(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(log.has("4||SharedMem:shmdt NULL address"));
    errno = 0;
    // A valid pointer that shmat never returned fails like null does, but with its own message.
    EXPECT_EQ(SharedMem::shmdt(&hint), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(log.has("4||SharedMem:shmdt invalid address"));

    // Removal, IPC_SET and IPC_STAT report success; the buffer is not filled.
    unsigned char buf[64];
    // The fill pattern makes a write by the calls below visible, unless it stored the same byte.
    std::memset(buf, 0x5a, sizeof buf);
    EXPECT_EQ(SharedMem::shmctl(0, IPC_RMID, nullptr), 0);
    EXPECT_EQ(SharedMem::shmctl(0, IPC_SET, buf), 0);
    EXPECT_EQ(SharedMem::shmctl(0, IPC_STAT, buf), 0);
    for (unsigned char b : buf) ASSERT_EQ(b, 0x5a);
    EXPECT_TRUE(log.has("3||SharedMem:shmctl IPC_STAT is not supported"));
    errno = 0;
    EXPECT_EQ(SharedMem::shmctl(0, 42, buf), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(SharedMem::shm_open("/mic", O_CREAT, 0600), -1);
    EXPECT_TRUE(log.has("4||SharedMem:shm_open kiln42.service.shm service is not registered"));
    EXPECT_EQ(SharedMem::shm_unlink("/mic"), -1);
    EXPECT_EQ(SharedMem::get_file_id("mic"), -1);
    EXPECT_TRUE(log.has("4||SharedMem:get_file_id kiln42.service.shm service is not registered"));
}

TEST(SharedMemWithoutService, SizeControlsWorkOnAnyMemoryFile) {
    int fd = ::memfd_create("size-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SharedMem::shm_get_size(fd), 0);
    EXPECT_EQ(SharedMem::shm_set_size(fd, 12288), 0);
    EXPECT_EQ(SharedMem::shm_get_size(fd), 12288);
    EXPECT_EQ(SharedMem::shm_set_size(fd, -1), -1);
    ::close(fd);
    // The descriptor is closed by now, so the size query has to fail rather than report the old
    // 12288.
    EXPECT_EQ(SharedMem::shm_get_size(fd), -1);
}

}  // namespace
