/* shmexec NAME PROGRAM [ARGUMENT...]: runs PROGRAM with the shared-memory
 * region NAME of the shared-memory service as descriptor 3 (regions are
 * memory files of the service, not files of a folder), so tools such as a
 * Python checker can map it. Exits 2 for bad usage, 3 when the region
 * cannot be opened, 127 when the program cannot be run. */
#include "sharedmem/IShmInterface.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
constexpr int kRegionFd = 3;
constexpr int kUsage = 2;
constexpr int kNoRegion = 3;
constexpr int kExecFailed = 127;
}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: shmexec NAME PROGRAM [ARGUMENT...]\n");
        return kUsage;
    }
    const char *name = argv[1];
    while (*name == '/') ++name;  // the service names regions without it
    auto service = SharedMem::IShmInterface::asInterface(binderlite::getService(SharedMem::SHM_SERVICE_NAME));
    if (!service) {
        std::fprintf(stderr, "shmexec: no service %s\n", SharedMem::SHM_SERVICE_NAME);
        return kNoRegion;
    }
    const int fd = service->openFile(name, 0, O_RDWR);
    if (fd < 0) {
        std::fprintf(stderr, "shmexec: no region %s\n", argv[1]);
        return kNoRegion;
    }
    if (fd != kRegionFd) {
        if (::dup2(fd, kRegionFd) != kRegionFd) return kNoRegion;
        ::close(fd);
    } else {
        ::fcntl(fd, F_SETFD, 0);
    }
    service.reset();
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "shmexec: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return kExecFailed;
}
