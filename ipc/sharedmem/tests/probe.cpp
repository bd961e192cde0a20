/* A client process for the tests: reads one command per line on stdin,
 * runs it against libsharedmem (or the C library) and answers one line.
 * Addresses and descriptors are printed and taken back as numbers. */
#include "sharedmem/sharedmem.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs a text-driven client: main reads a line, run parses it and calls the library, and the
// returned string goes back as the answer. State lives in the process between commands, so an
// address from "at" or a descriptor from "open" can be passed to a later "write", "map" or
// "close". Addresses travel as hex without a prefix, written by addrText and parsed by toAddr, and
// they are dereferenced unchecked, so they must come from a mapping that still exists. Two
// commands run larger scenarios in one step, libcRoundTrip and concurrentUse, and answer with a
// summary.
void *toAddr(const std::string &text) { return reinterpret_cast<void *>(std::stoull(text, nullptr, 16)); }

// Turns the failure address of shmat into "-1", so a caller can tell it from a mapping; address
// 0x7f00 becomes "7f00".
std::string addrText(void *p) {
    if (p == reinterpret_cast<void *>(-1)) return "-1";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

/* Segments of the C library and of the service side by side. */
std::string libcRoundTrip() {
    int sid = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    if (sid < 0) return std::string("libc-shmget ") + strerror(errno);
    // Attached before the removal that follows: the mapping keeps the segment alive, and the
    // kernel frees it on the last detach even if the probe dies early.
    void *sysv = ::shmat(sid, nullptr, 0);
    ::shmctl(sid, IPC_RMID, nullptr);
    if (sysv == reinterpret_cast<void *>(-1)) return "libc-shmat failed";
    // The process id keeps probes that run at the same time from colliding under O_EXCL.
    std::string posixName = "/ujo-probe-" + std::to_string(::getpid());
    int pfd = ::shm_open(posixName.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (pfd < 0) return std::string("libc-shm_open ") + strerror(errno);
    ::shm_unlink(posixName.c_str());
    // A new object has size 0, and touching a mapping beyond its end would raise SIGBUS.
    if (::ftruncate(pfd, 4096) != 0) return "libc-ftruncate failed";
    void *posix = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, pfd, 0);
    int id = SharedMem::shmget(0x5eed, 4096, IPC_CREAT | 0600);
    void *ours = id < 0 ? reinterpret_cast<void *>(-1) : SharedMem::shmat(id, nullptr, 0);
    int nfd = SharedMem::shm_open("/probe-named", O_CREAT, 0);
    std::string result = "ok";
    if (posix == MAP_FAILED || ours == reinterpret_cast<void *>(-1) || nfd < 0) {
        result = "ours failed";
    } else {
        // All three texts are written before the first one is read back, so memory shared by
        // mistake would show an overwritten text.
        std::strcpy(static_cast<char *>(sysv), "sysv");
        std::strcpy(static_cast<char *>(posix), "posix");
        std::strcpy(static_cast<char *>(ours), "ours");
        // strcmp returns nonzero on a difference. The region opened as "/probe-named" is looked up
        // without its slash, because get_file_id does not strip one.
        if (std::strcmp(static_cast<char *>(sysv), "sysv") || std::strcmp(static_cast<char *>(posix), "posix") ||
            std::strcmp(static_cast<char *>(ours), "ours") || SharedMem::get_file_id("probe-named") < 0)
            result = "mixed up";
    }
    // Cleanup also runs after a failure above, and a failed detach replaces the earlier result.
    if (::shmdt(sysv) != 0) result = "libc-shmdt failed";
    if (ours != reinterpret_cast<void *>(-1) && SharedMem::shmdt(ours) != 0) result = "shmdt failed";
    if (posix != MAP_FAILED) ::munmap(posix, 4096);
    ::close(pfd);
    if (nfd >= 0) ::close(nfd);
    SharedMem::shm_unlink("probe-named");
    SharedMem::shmctl(id, IPC_RMID, nullptr);
    return result;
}

/* `threads` threads each create, attach, use, detach and remove segments
 * of their own keys at the same time; "ok" when every id was new and every
 * segment held what its thread wrote. */
std::string concurrentUse(int threads, int rounds) {
    std::mutex mutex;
    std::set<int> ids;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // Gives threads separate key ranges as long as rounds stays at or below 1000:
                // thread 1 in round 2 uses 28672 + 1000 + 2 = 29674. With IPC_EXCL an overlapping
                // key could fail as already existing.
                int key = 0x7000 + t * 1000 + r;
                int id = SharedMem::shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0600);
                void *p = id < 0 ? reinterpret_cast<void *>(-1) : SharedMem::shmat(id, nullptr, 0);
                if (p == reinterpret_cast<void *>(-1)) {
                    ++failures;
                    continue;
                }
                {
                    // Guards only the set of ids; the library calls stay outside the lock so that
                    // they really overlap.
                    std::lock_guard<std::mutex> lock(mutex);
                    // insert reports false for an id already in the set, meaning two shmget calls
                    // returned the same one.
                    if (!ids.insert(id).second) ++failures;
                }
                std::memcpy(p, &key, sizeof key);
                int back = 0;
                std::memcpy(&back, p, sizeof back);
                // The region of a key can be found by name, for example "_key_28672" for the first
                // key; an id of 0 or less counts as a failure.
                if (back != key || SharedMem::get_file_id(("_key_" + std::to_string(key)).c_str()) <= 0) ++failures;
                // Removal comes while the segment is still attached, so the detach is what finally
                // releases it.
                if (SharedMem::shmctl(id, IPC_RMID, nullptr) != 0 || SharedMem::shmdt(p) != 0) ++failures;
            }
        });
    }
    // After the joins no worker is left, so ids can be read without the lock.
    for (auto &w : workers) w.join();
    // On success the count equals threads times rounds: 4 threads with 30 rounds give "ok 120".
    return failures ? "failures " + std::to_string(failures.load()) : "ok " + std::to_string(ids.size());
}

std::string run(const std::string &line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    // Cleared per command so that a reported errno belongs to this call; "-1 0" then means the
    // call failed without setting it.
    errno = 0;
    if (cmd == "get") {  // get KEY SIZE FLAGS(hex)
        int key;
        unsigned size;
        std::string flags;
        in >> key >> size >> flags;
        // Flags are parsed as hex, so "200" becomes 0x200, which is IPC_CREAT.
        int id = SharedMem::shmget(key, size, static_cast<int>(std::stoul(flags, nullptr, 16)));
        // Saved at once, since building the answer may allocate and change errno.
        int err = errno;
        return std::to_string(id) + " " + std::to_string(id < 0 ? err : 0);
    }
    if (cmd == "at") {  // at ID
        int id;
        in >> id;
        void *p = SharedMem::shmat(id, nullptr, 0);
        return addrText(p);
    }
    if (cmd == "aterr") {  // at ID, with errno
        int id;
        in >> id;
        void *p = SharedMem::shmat(id, nullptr, 0);
        int err = errno;
        return addrText(p) + " " + std::to_string(p == reinterpret_cast<void *>(-1) ? err : 0);
    }
    if (cmd == "athint") {  // at with an address hint
        int id;
        in >> id;
        void *p = SharedMem::shmat(id, reinterpret_cast<void *>(0x10000), 0);
        int err = errno;
        // Unlike "aterr", this reports errno even if the attach succeeds.
        return addrText(p) + " " + std::to_string(err);
    }
    if (cmd == "dt") {  // dt ADDR
        std::string a;
        in >> a;
        int rc = SharedMem::shmdt(toAddr(a));
        int err = errno;
        return std::to_string(rc) + " " + std::to_string(rc < 0 ? err : 0);
    }
    if (cmd == "ctl") {  // ctl ID CMD
        int id, command;
        in >> id >> command;
        unsigned char buf[256];
        // The pattern reveals whether shmctl wrote into the buffer, and the answer ends in
        // "untouched" or "changed" accordingly.
        std::memset(buf, 0xAB, sizeof buf);
        int rc = SharedMem::shmctl(id, command, buf);
        int err = errno;
        bool untouched = true;
        for (unsigned char b : buf) untouched = untouched && b == 0xAB;
        return std::to_string(rc) + " " + std::to_string(rc < 0 ? err : 0) + (untouched ? " untouched" : " changed");
    }
    if (cmd == "write") {  // write ADDR OFFSET TEXT
        std::string a, text;
        size_t off;
        in >> a >> off >> text;
        // Copies the word without a terminating zero, so the bytes after it keep their contents.
        std::memcpy(static_cast<char *>(toAddr(a)) + off, text.data(), text.size());
        return "ok";
    }
    if (cmd == "read") {  // read ADDR OFFSET LEN
        std::string a;
        size_t off, len;
        in >> a >> off >> len;
        // The explicit length carries zero bytes through: three bytes of a fresh region come back
        // as three NULs.
        return std::string(static_cast<char *>(toAddr(a)) + off, len);
    }
    if (cmd == "open") {  // open NAME FLAGS(hex)
        std::string name, flags;
        in >> name >> flags;
        // Extraction with >> cannot yield an empty word, so "-" stands for the empty name.
        int fd = SharedMem::shm_open(name == "-" ? "" : name.c_str(), static_cast<int>(std::stoul(flags, nullptr, 16)), 0);
        return std::to_string(fd);
    }
    if (cmd == "setsize") {
        int fd, size;
        in >> fd >> size;
        return std::to_string(SharedMem::shm_set_size(fd, size));
    }
    if (cmd == "getsize") {
        int fd;
        in >> fd;
        return std::to_string(SharedMem::shm_get_size(fd));
    }
    if (cmd == "map") {  // map FD SIZE
        int fd;
        size_t size;
        in >> fd >> size;
        // The region needs a size first, for example through "setsize"; mapping alone does not
        // grow it.
        void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return p == MAP_FAILED ? "-1" : addrText(p);
    }
    if (cmd == "seal") {  // seal FD SEALS(hex): add seals to a region, errno on failure
        int fd;
        std::string seals;
        in >> fd >> seals;
        int rc = ::fcntl(fd, F_ADD_SEALS, static_cast<int>(std::stoul(seals, nullptr, 16)));
        return rc == 0 ? "0" : "-1 " + std::to_string(errno);
    }
    if (cmd == "close") {
        int fd;
        in >> fd;
        return std::to_string(::close(fd));
    }
    if (cmd == "unlink") {
        std::string name;
        in >> name;
        return std::to_string(SharedMem::shm_unlink(name == "-" ? "" : name.c_str()));
    }
    if (cmd == "fileid") {
        std::string name;
        in >> name;
        return std::to_string(SharedMem::get_file_id(name.c_str()));
    }
    if (cmd == "setenv") {  // setenv NAME VALUE
        std::string name, value;
        in >> name >> value;
        // Changes the environment of the running probe, after the library was loaded; an existing
        // value is overwritten.
        return std::to_string(::setenv(name.c_str(), value.c_str(), 1));
    }
    if (cmd == "unsetenv") {
        std::string name;
        in >> name;
        return std::to_string(::unsetenv(name.c_str()));
    }
    if (cmd == "threads") {  // threads COUNT ROUNDS
        // Missing numbers leave zeros, so a bare "threads" starts no worker and answers "ok 0".
        int threads = 0, rounds = 0;
        in >> threads >> rounds;
        return concurrentUse(threads, rounds);
    }
    if (cmd == "ping") return "pong";  // the process is up: the library is loaded
    if (cmd == "connected") return SharedMem::getShmInterface() ? "yes" : "no";
    if (cmd == "libc") return libcRoundTrip();
    return "unknown command";
}

}  // namespace

int main() {
    std::string line;
    // Ends when the other side closes stdin.
    while (std::getline(std::cin, line)) {
        // endl flushes, without which a peer waiting on a pipe for the answer could block forever.
        std::cout << run(line) << std::endl;
    }
    return 0;
}
