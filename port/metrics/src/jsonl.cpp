#include "jsonl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "port/port_fs.h"

namespace port_metrics {

namespace {

// The files appended to, each kept open from its first line on: a line is
// then one lock, one write and one unlock. A file removed or replaced since
// (its last link gone) is opened anew, found by a look at the open file
// itself, not a walk of its path; so is a descriptor closed and reused
// behind our back, which is never written to.
struct OpenFile {
    std::string path;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// A process writes to at most a few files (one per metrics library).
constexpr size_t kMaxOpenFiles = 4;

// Held across a line's lock and write: threads share one open file, and a
// file lock taken through it does not keep them apart.
std::mutex g_filesMutex;
OpenFile g_files[kMaxOpenFiles];
size_t g_nextSlot = 0;

// Closes the descriptor only while it is still the file opened: one closed
// and reused behind our back belongs to someone else.
void closeFile(OpenFile &file) {
    struct stat held {};
    if (file.fd >= 0 && fstat(file.fd, &held) == 0 && held.st_dev == file.device && held.st_ino == file.inode) {
        close(file.fd);
    }
    file.fd = -1;
}

// Read once per process rather than by a system call per line.
std::atomic<pid_t> g_pid{getpid()};

// A fork waits until no line is being written; the child drops the files it
// inherited (their file locks are shared with the parent's descriptors) and
// takes its own process id.
void lockForFork() { g_filesMutex.lock(); }
void unlockInParent() { g_filesMutex.unlock(); }
void dropInChild() {
    g_pid.store(getpid(), std::memory_order_relaxed);
    for (OpenFile &file : g_files) closeFile(file);
    g_filesMutex.unlock();
}
struct ForkSetup {
    ForkSetup() { pthread_atfork(lockForFork, unlockInParent, dropInChild); }
} g_forkSetup;

// Whether the open file is still ours and still has a name.
bool stillThere(const OpenFile &file) {
    struct stat held {};
    return fstat(file.fd, &held) == 0 && held.st_dev == file.device && held.st_ino == file.inode &&
           held.st_nlink > 0;
}

// Not through a link: the file is only ever the metrics file itself. The
// folders are made only when the file cannot be opened for want of them.
int openAppending(const std::string &path) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = open(path.c_str(), flags, 0644);
    if (fd >= 0 || errno != ENOENT) return fd;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || !port::makeFolders(path.substr(0, slash), 0755)) return -1;
    return open(path.c_str(), flags, 0644);
}

// With the lock held: the open file for `path`, opened when it is not.
OpenFile *fileFor(const std::string &path) {
    OpenFile *file = nullptr;
    for (OpenFile &each : g_files) {
        if (each.fd >= 0 && each.path == path) file = &each;
    }
    if (file && stillThere(*file)) return file;
    if (!file) {
        file = &g_files[g_nextSlot];
        g_nextSlot = (g_nextSlot + 1) % kMaxOpenFiles;
    }
    closeFile(*file);
    const int fd = openAppending(path);
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    file->path = path;
    file->fd = fd;
    file->device = opened.st_dev;
    file->inode = opened.st_ino;
    return file;
}

}  // namespace

bool appendLine(const std::string &path, const std::string &line) {
    const std::string text = line + "\n";
    std::lock_guard<std::mutex> guard(g_filesMutex);
    OpenFile *file = fileFor(path);
    if (!file) return false;
    // The lock keeps a line whole even if the kernel splits a write.
    while (flock(file->fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            closeFile(*file);
            return false;
        }
    }
    const bool ok = port::writeAll(file->fd, text.data(), text.size());
    flock(file->fd, LOCK_UN);
    // A file that took no line is opened anew for the next.
    if (!ok) closeFile(*file);
    return ok;
}

std::string validUtf8(const char *bytes, size_t length) {
    std::string out;
    out.reserve(length);
    const auto *s = reinterpret_cast<const unsigned char *>(bytes);
    size_t i = 0;
    while (i < length) {
        unsigned char c = s[i];
        size_t need = 0;
        uint32_t min = 0, cp = 0;
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            need = 1, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            need = 2, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            need = 3, min = 0x10000, cp = c & 0x07;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        bool ok = i + need < length;  // all continuation bytes present
        for (size_t k = 1; ok && k <= need; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(bytes + i, need + 1);
        i += need + 1;
    }
    return out;
}

int processId() { return int(g_pid.load(std::memory_order_relaxed)); }

int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace port_metrics
