/* vipc-exerciser: loads an exerciser library and calls one of its programs
 * by exported name with integer arguments.
 *
 *   vipc-exerciser [OPTIONS] LIBRARY PROGRAM [ARG...]
 *
 * Arguments: integers (decimal, 0x hex, negative); "a,b,c" (one value:
 * "a,") is a list of 16-bit values handed over as a pointer to the values
 * followed by 0xFFFF;
 * "@N" is a pointer to a 32-bit integer that holds N (printed after the
 * call, e.g. the pid a program stores).
 * Options: --expect N     exit 0 when the program returns N, else 1
 *                         (without it the exit status is the result's low byte)
 *          --proxy        run services and clients through the proxy
 *          --single-thread  serve from the single thread
 *          --pool N       N synchronous workers per service
 *          --temp-root    a fresh PORT_ROOT for this run, removed at the end
 */
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kMaxArgs = 8;

/* Must match the exerciser's environment record. */
struct TestEnv {
    uint8_t through_proxy;
    uint8_t single_thread;
    uint32_t thread_pool_size;
};

/* Threads of this process, as /proc lists them (-1 if it cannot be read). */
int threadCount() {
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

long long monotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The library lets some threads go (detached queue workers) and they leave
 * on their own after a program ends. A leak check that runs at exit while
 * one is half gone reads its freed thread storage and fails the run, so the
 * exit waits until the thread count has held still for a moment (bounded). */
void settleThreads() {
    constexpr long long kStillMs = 50, kLimitMs = 1000;
    constexpr useconds_t kPollUs = 5000;
    const long long start = monotonicMs();
    long long stillSince = start;
    int last = threadCount();
    while (last > 1) {
        const long long now = monotonicMs();
        if (now - stillSince >= kStillMs || now - start >= kLimitMs) return;
        usleep(kPollUs);
        const int count = threadCount();
        if (count != last) stillSince = monotonicMs();
        last = count;
    }
}

void usage() {
    fprintf(stderr,
            "usage: vipc-exerciser [--expect N] [--proxy] [--single-thread] [--pool N] [--temp-root]\n"
            "                      LIBRARY PROGRAM [ARG...]\n"
            "  ARG: integer, a list \"a,b,c\" or \"a,\" (16-bit values, handed over ending with 0xFFFF),\n"
            "       or @N (pointer to an int holding N)\n");
}

bool parseInt(const char *s, long long *out) {
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 0);
    if (errno || end == s || *end) {
        /* Values like 0xFFFFFFFF fit an unsigned word. */
        errno = 0;
        unsigned long long u = strtoull(s, &end, 0);
        if (errno || end == s || *end || s[0] == '-') return false;
        v = (long long)u;
    }
    *out = v;
    return true;
}

std::string g_tempRoot;
pid_t g_owner;

void removeTempRoot() {
    if (g_tempRoot.empty() || getpid() != g_owner) return;
    std::string cmd = "rm -rf '" + g_tempRoot + "'";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "vipc-exerciser: could not remove %s\n", g_tempRoot.c_str());
    }
}

bool makeDeviceFolder(const char *root) {
    std::string dev = std::string(root) + "/dev";
    std::string vipc = dev + "/vipc";
    mkdir(dev.c_str(), 0755);
    if (mkdir(vipc.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "vipc-exerciser: cannot create %s: %s\n", vipc.c_str(), strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    /* A shell starts background commands with SIGINT and SIGQUIT ignored;
     * services are ended with SIGQUIT, so take the defaults back. */
    signal(SIGQUIT, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    bool haveExpect = false;
    long long expect = 0;
    TestEnv env{};
    bool setEnv = false;
    bool tempRoot = false;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        std::string opt = argv[i];
        if (opt == "--expect" && i + 1 < argc && parseInt(argv[i + 1], &expect)) {
            haveExpect = true;
            i++;
        } else if (opt == "--proxy") {
            env.through_proxy = 1;
            setEnv = true;
        } else if (opt == "--single-thread") {
            env.single_thread = 1;
            setEnv = true;
        } else if (opt == "--pool" && i + 1 < argc) {
            long long n = 0;
            if (!parseInt(argv[++i], &n) || n < 0 || n > UINT32_MAX) {
                usage();
                return 2;
            }
            env.thread_pool_size = (uint32_t)n;
            setEnv = true;
        } else if (opt == "--temp-root") {
            tempRoot = true;
        } else {
            usage();
            return 2;
        }
    }
    if (argc - i < 2) {
        usage();
        return 2;
    }
    const char *library = argv[i++];
    const char *program = argv[i++];
    int nargs = argc - i;
    if (nargs > kMaxArgs) {
        fprintf(stderr, "vipc-exerciser: at most %d arguments\n", kMaxArgs);
        return 2;
    }

    /* Lists and @N pointers live until the end of the run. */
    std::vector<std::vector<uint16_t>> lists;
    lists.reserve(kMaxArgs);
    int32_t cells[kMaxArgs] = {};
    bool isCell[kMaxArgs] = {};
    intptr_t args[kMaxArgs] = {};
    for (int a = 0; a < nargs; a++) {
        const char *s = argv[i + a];
        long long v = 0;
        if (s[0] == '@') {
            if (s[1] && (!parseInt(s + 1, &v) || v < INT32_MIN || v > INT32_MAX)) {
                fprintf(stderr, "vipc-exerciser: bad argument %s\n", s);
                return 2;
            }
            cells[a] = (int32_t)v;
            isCell[a] = true;
            args[a] = (intptr_t)&cells[a];
        } else if (strchr(s, ',')) {
            std::vector<uint16_t> list;
            std::string item;
            std::string str = std::string(s) + ",";
            for (char c : str) {
                if (c != ',') {
                    item += c;
                    continue;
                }
                if (item.empty()) continue;
                if (!parseInt(item.c_str(), &v) || v < 0 || v > 0xFFFF) {
                    fprintf(stderr, "vipc-exerciser: bad list item %s\n", item.c_str());
                    return 2;
                }
                list.push_back((uint16_t)v);
                item.clear();
            }
            list.push_back(0xFFFF);
            lists.push_back(std::move(list));
            args[a] = (intptr_t)lists.back().data();
        } else if (parseInt(s, &v)) {
            args[a] = (intptr_t)v;
        } else {
            fprintf(stderr, "vipc-exerciser: bad argument %s\n", s);
            return 2;
        }
    }

    g_owner = getpid();
    if (tempRoot) {
        char tmpl[] = "/tmp/vxXXXXXX";
        if (!mkdtemp(tmpl)) {
            fprintf(stderr, "vipc-exerciser: mkdtemp: %s\n", strerror(errno));
            return 2;
        }
        g_tempRoot = tmpl;
        setenv("PORT_ROOT", tmpl, 1);
        atexit(removeTempRoot);
    }
    /* The library expects the socket folder to exist. */
    const char *root = getenv("PORT_ROOT");
    if (root && *root && !makeDeviceFolder(root)) return 2;

    void *lib = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        fprintf(stderr, "vipc-exerciser: %s\n", dlerror());
        return 2;
    }
    if (setEnv) {
        auto *e = static_cast<TestEnv *>(dlsym(lib, "m_test_env"));
        if (!e) {
            fprintf(stderr, "vipc-exerciser: %s has no m_test_env\n", library);
            return 2;
        }
        *e = env;
    }
    void *sym = dlsym(lib, program);
    if (!sym) {
        fprintf(stderr, "vipc-exerciser: no program %s in %s\n", program, library);
        return 2;
    }
    /* Every program takes at most eight word-sized arguments and returns an
     * int; unused trailing arguments are ignored by the callee. */
    using Program = int (*)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                            intptr_t);
    auto fn = reinterpret_cast<Program>(sym);
    fflush(stdout);
    int result = fn(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);

    printf("%s returned %d\n", program, result);
    for (int a = 0; a < nargs; a++) {
        if (isCell[a]) printf("argument %d: @%d\n", a + 1, cells[a]);
    }
    fflush(stdout);
    settleThreads();
    if (haveExpect) return result == expect ? 0 : 1;
    return result & 0xFF;
}
