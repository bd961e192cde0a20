/*
 * Runs a service as a child process under its own temporary directory. start creates the
 * directory, exports it, forks and then polls the service's socket until a connect succeeds. The
 * destructor undoes this in reverse, and also cleans up after a start that failed midway.
 */
#include "bench/shm_service.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {
constexpr const char *kSocket = "/dev/socket/binder/kiln42.service.shm";
constexpr int kTries = 500;
constexpr useconds_t kPollUs = 10000;
}  // namespace

bool ShmService::start(const std::string &shmd, const std::string &prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    root_ = pattern;
    // Must precede the fork, since the child takes its environment from this process.
    setenv("PORT_ROOT", root_.c_str(), 1);
    pid_ = fork();
    if (pid_ == 0) {
        // The signal comes when the thread that forked ends, so start belongs on a thread that
        // outlives the service's use.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(shmd.c_str(), shmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Until it answers (its socket exists a moment before it listens); a
    // plain connect, so this process still has no thread to fork with.
    const std::string socketPath = root_ + kSocket;
    // Up to 500 tries 10 ms apart, so about 5 s before giving up.
    for (int i = 0; i < kTries; ++i) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        const bool answered = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (answered) return true;
        usleep(kPollUs);
    }
    return false;
}

ShmService::~ShmService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the exit so that the service no longer uses the directory when it is removed.
        waitpid(pid_, nullptr, 0);
    }
    if (!root_.empty()) {
        const std::string command = "rm -rf '" + root_ + "'";
        if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", root_.c_str());
    }
}

}  // namespace bench
