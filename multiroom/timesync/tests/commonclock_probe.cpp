// A process on either side of the "CommonClockShmem" region:
//   commonclock_probe write 0     says "ready" once the region is there, then
//                                 publishes entries without pause until its
//                                 input ends
//   commonclock_probe read <n>    reads until it has seen <n> entries come
//                                 and go, and checks every entry
//   commonclock_probe show 0      prints the entry in force once
//   commonclock_probe publish 0   publishes the entries of its input lines
// Entries are (base k, skew 2k, drift k/2), so a mixed entry shows. Exit
// codes: 0 fine, 1 a mixed entry, 2 nothing to show, 3 no region, 4 usage.
#include <poll.h>
#include <sharedmem/sharedmem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commontime/CommonClockStorage.h"
#include "oxad/CCSetter.h"
#include "port/testing/eventually.h"

namespace {

// Whether the standard input has ended (or holds a line): the test's word
// to stop.
bool toldToStop() {
    pollfd input = {0, POLLIN, 0};
    return poll(&input, 1, 0) != 0;
}

int write() {
    if (android::CCSetter::init(1000000000) != 0) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    int64_t k = 1;
    while (!toldToStop()) {
        for (int i = 0; i < 64; ++i, ++k) {
            if (android::CCSetter::setSkewAndDrift(k, 2 * k, double(k) / 2) != 0) return 3;
        }
    }
    std::printf("published=%lld\n", (long long)(k - 1));
    return 0;
}

int read(long long wanted) {
    int fd = SharedMem::shm_open("CommonClockShmem", 66, 0666);
    if (fd < 0) return 3;
    void *region = mmap(nullptr, android::CommonClockStorage::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (region == MAP_FAILED) return 3;
    android::CommonClockStorage storage(region);
    long long reads = 0, mixed = 0, distinct = 0;
    int64_t last = -1;
    while (distinct < wanted) {
        int64_t base, skew;
        double drift;
        if (storage.getSkewAndDrift(&base, &skew, &drift) != 0 || base <= 0) continue;
        ++reads;
        if (skew != 2 * base || drift != double(base) / 2) ++mixed;
        if (base != last) ++distinct;
        last = base;
    }
    std::printf("reads=%lld distinct=%lld mixed=%lld\n", reads, distinct, mixed);
    return mixed > 0 ? 1 : 0;
}

// Publishes each "time skew drift" line of its input, as a device adapter
// hands on the engine's estimates; says "ready" once the region is there
// (waiting up to 3 s, scaled, for the service) and "published <status>" per line.
int publish() {
    const bool ready = port::testing::eventually([] { return android::CCSetter::init(1000000000) == 0; },
                                                 std::chrono::seconds(3), std::chrono::milliseconds(10));
    if (!ready) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    long long time, skew;
    double drift;
    while (std::scanf("%lld %lld %lf", &time, &skew, &drift) == 3) {
        std::printf("published %d\n", int(android::CCSetter::setSkewAndDrift(time, skew, drift)));
        std::fflush(stdout);
    }
    return 0;
}

// Prints the entry in force: "base skew drift".
int show() {
    int fd = SharedMem::shm_open("CommonClockShmem", 66, 0666);
    if (fd < 0) return 3;
    void *region = mmap(nullptr, android::CommonClockStorage::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (region == MAP_FAILED) return 3;
    android::CommonClockStorage storage(region);
    int64_t base, skew;
    double drift;
    if (storage.getSkewAndDrift(&base, &skew, &drift) != 0) return 2;
    std::printf("%lld %lld %.9f\n", (long long)base, (long long)skew, drift);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) return 4;
    if (std::strcmp(argv[1], "write") == 0) return write();
    if (std::strcmp(argv[1], "read") == 0) return read(std::atoll(argv[2]));
    if (std::strcmp(argv[1], "show") == 0) return show();
    if (std::strcmp(argv[1], "publish") == 0) return publish();
    return 4;
}
