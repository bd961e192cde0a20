/*
 * Reads process, memory and kernel statistics from the text files under /proc, /sys and
 * /dev/memcg, and tracks how long a percentage stays above a threshold. Paths go through
 * port::path before they are opened, and each file is then scanned line by line into the caller's
 * structure. The readers keep no state between calls, so most need no lock; the PSS query is the
 * exception, being a write followed by a read on one shared file. List readers append to the
 * caller's vector, and a process may end between being listed and being read, so a failed read is
 * normal.
 */
#include "StatUtil.h"

#include <android/log.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "port/port_path.h"

namespace loadwatchd {
namespace {

const char kTag[] = "loadwatchd:StatUtil";
constexpr size_t kPathBytes = 64;
constexpr size_t kStatLineBytes = 512;
constexpr size_t kStatusLineBytes = 1024;
constexpr size_t kCommLineMax = 30;
constexpr int kPssWriteAttempts = 4;
const char kPerfInfo[] = "/proc/perfinfo";

// A device path formatted into the 64-byte buffer the readers use: a longer
// one is cut (and then fails to open).
std::string devicePath(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string devicePath(const char *format, ...) {
    char buf[kPathBytes];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    return buf;
}

// Reads one line into `buf`; false at end of file.
bool readLine(FILE *f, char *buf, size_t size) { return fgets(buf, static_cast<int>(size), f) != nullptr; }

// "%s %llu" with a token of at most 63 characters; a longer token is
// reported as empty so that it matches no key.
bool scanKeyValue(const char *line, char key[64], unsigned long long &value) {
    // Room for 127 characters and the terminator, so a token too long for key is seen whole enough
    // to be turned away.
    char token[128];
    if (sscanf(line, "%127s %llu", token, &value) != 2) return false;
    if (strlen(token) > 63) {
        key[0] = 0;
        return true;
    }
    strcpy(key, token);
    return true;
}

// A small kernel file read whole with plain reads (no stdio buffer to make
// and free: the per-process readers run for every process of the system),
// handed out line by line as fgets would.
class TextFile {
public:
    // A file that opens but is empty still counts as open; the first nextLine() then returns
    // false. Callers can thus tell a missing file from one without text.
    explicit TextFile(const std::string &devicePath) {
        int fd = open(port::path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        open_ = true;
        char chunk[4096];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof(chunk))) > 0) text_.append(chunk, static_cast<size_t>(n));
        close(fd);
    }
    explicit operator bool() const { return open_; }
    // At most size - 1 characters, through the next newline; false at the end.
    bool nextLine(char *buf, size_t size) {
        // A size below 2 has no room for a character and the terminator, and would return empty
        // lines without ever moving on.
        if (pos_ >= text_.size() || size < 2) return false;
        size_t end = text_.find('\n', pos_);
        size_t length = (end == std::string::npos ? text_.size() : end + 1) - pos_;
        // A longer line is handed out in pieces: with a 512-byte buffer, 600 characters give 511
        // and then the remaining 89.
        length = std::min(length, size - 1);
        memcpy(buf, text_.data() + pos_, length);
        buf[length] = 0;
        pos_ += length;
        return true;
    }

private:
    std::string text_;
    size_t pos_ = 0;
    bool open_ = false;
};

// Guards the exchange in getProcessPss(), where another thread's pid written between the write and
// the read would change the answer. The local static is built once, even when threads arrive
// together.
std::mutex &pssMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

// The result is empty when the file cannot be opened, so callers test it before use; otherwise it
// closes the file when it goes out of scope.
File openDevice(const std::string &devicePath, const char *mode) {
    return File(fopen(port::path(devicePath).c_str(), mode));
}

// The order must follow MemKey, because getMemInfo() stores a value under the index of the text it
// matched. A missing entry would be a null pointer and break the strcmp there. The colon belongs
// to the key, as the scan reads up to the next blank.
const char *MemInfo::key(MemKey key) {
    static const char *const kKeys[kMemKeyCount] = {
        "MemTotal:",     "MemFree:",      "MemAvailable:",   "Buffers:",         "Cached:",
        "Active(anon):", "Inactive(anon):", "Active(file):", "Inactive(file):", "SwapTotal:",
        "SwapFree:",     "Shmem:",        "SReclaimable:",   "SUnreclaim:",      "KernelStack:",
        "PageTables:",   "CmaTotal:",     "CmaFree:",        "SwapCached:",      "Unevictable:"};
    return kKeys[key];
}

// The position is the slot getVmStat() fills, so reordering the texts moves the values. These keys
// have no colon, unlike those of /proc/meminfo.
const char *VmStatCounters::key(int slot) {
    static const char *const kKeys[kVmStatSlots] = {"pgpgin",
                                                    "pgpgout",
                                                    "pswpin",
                                                    "pswpout",
                                                    "pgmajfault",
                                                    "pgmfault",
                                                    "pgscan_direct_normal",
                                                    "pgscan_direct_high",
                                                    "pgscan_direct_movable",
                                                    "pgscan_kswapd_normal",
                                                    "pgscan_kswapd_high",
                                                    "pgscan_kswapd_movable",
                                                    "allocstall",
                                                    "workingset_refault",
                                                    "direct_reclaim_throttle",
                                                    "kswapd_low_wmark_hit_quickly"};
    return kKeys[slot];
}

namespace StatUtil {

uint64_t getMonotonicTimeMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cuts to whole milliseconds: 5 s and 250999999 ns give 5250.
    return (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec)) / 1000000ull;
}

// Whole seconds since boot, with 0 for any failure, so a caller cannot tell an unreadable file
// from the first second after boot.
int getUpTime() {
    File f = openDevice("/proc/uptime", "r");
    if (!f) return 0;
    char line[kStatLineBytes];
    if (!readLine(f.get(), line, sizeof(line))) return 0;
    float up = 0, idle = 0;
    if (sscanf(line, "%f %f", &up, &idle) != 2) return 0;
    // A value no int holds (or NaN) is as unreadable as a missing one.
    if (!(up >= 0.0f && up < static_cast<float>(INT_MAX))) return 0;
    // The fraction is dropped. The largest float below 2147483648 is 2147483520, so the cast
    // cannot overflow.
    return static_cast<int>(up);
}

bool listProcesses(std::vector<int> &pids) {
    DIR *dir = opendir(port::path("/proc").c_str());
    if (!dir) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Could not open %s", "/proc");
        return false;
    }
    while (struct dirent *entry = readdir(dir)) {
        int pid;
        // Only entries that begin with a number are processes; names such as "self" fail the scan.
        if (sscanf(entry->d_name, "%d", &pid) == 1) pids.push_back(pid);
    }
    closedir(dir);
    return true;
}

// Takes a resident size of 0 as the sign of a kernel thread and leaves it out. The result says
// whether any stat could be read at all, so it can be true while nothing was added.
bool listUserProcesses(std::vector<int> &pids) {
    std::vector<int> all;
    if (!listProcesses(all)) return false;
    bool anyRead = false;
    for (int pid : all) {
        ProcessStat stat;
        if (!getProcessStat(pid, stat)) continue;
        anyRead = true;
        if (stat.rss != 0) pids.push_back(pid);
    }
    return anyRead;
}

// Fills the structure from a single line. On failure some fields may already be written, so the
// contents count only when it returns true.
bool getProcessStat(int pid, ProcessStat &s) {
    std::string path = devicePath("/proc/%d/stat", pid);
    TextFile f(path);
    if (!f) return false;
    char line[kStatLineBytes];
    unsigned long long starttime = 0;
    int n = f.nextLine(line, sizeof(line))
                ? sscanf(line,
                         "%d %*s %c %d %d %d %d %d %u %u %u %u %u %u %u %d %d %d %d %d %d %llu %u %d %u",
                         &s.pid, &s.state, &s.ppid, &s.pgrp, &s.session, &s.ttyNr, &s.tpgid, &s.flags, &s.minflt,
                         &s.cminflt, &s.majflt, &s.cmajflt, &s.utime, &s.stime, &s.cutime, &s.cstime, &s.priority,
                         &s.nice, &s.numThreads, &s.itrealvalue, &starttime, &s.vsize, &s.rss, &s.rsslim)
                : 0;
    // The program name is skipped with %*s and not counted, so a full line yields 24 values, and
    // fewer mean that a field did not fit.
    if (n != 24) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to parse %s", path.c_str());
        return false;
    }
    s.starttime = starttime;
    return true;
}

// Fails only when the file cannot be opened. Kernel threads have no Vm lines, and their sizes stay
// 0 from the reset on the first line.
bool getProcessMemStatus(int pid, ProcessMemStatus &status) {
    status = ProcessMemStatus();
    std::string path = devicePath("/proc/%d/status", pid);
    TextFile f(path);
    if (!f) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to open %s file", path.c_str());
        return false;
    }
    char line[kStatusLineBytes];
    while (f.nextLine(line, sizeof(line))) {
        // Only the two lines wanted are scanned (the file has some fifty).
        const char *text = line + strspn(line, " \t\n");
        if (text[0] != 'V' || text[1] != 'm') continue;
        unsigned long long kb;
        if (sscanf(text, "VmRSS: %llu kB", &kb) == 1)
            status.rssKb = kb;
        else if (sscanf(text, "VmSwap: %llu kB", &kb) == 1)
            status.swapKb = kb;
    }
    // Swapped pages count as part of the process: 1200 kB resident and 300 kB in swap make 1500.
    status.totalKb = status.rssKb + status.swapKb;
    return true;
}

// The program path of a process (argv[0]) without spaces, at most its last
// 31 characters; "unknown" when the command line cannot be read.
static std::string programOf(int pid) {
    File f = openDevice(devicePath("/proc/%d/cmdline", pid), "r");
    std::string program;
    if (f) {
        // Arguments in cmdline are separated by zero bytes, so stopping at the first one leaves
        // argv[0].
        int c;
        while ((c = fgetc(f.get())) != EOF && c != 0 && c != '\n') program.push_back(static_cast<char>(c));
    }
    if (program.empty()) return "unknown";
    std::string noSpaces;
    for (char c : program)
        if (c != ' ') noSpaces.push_back(c);
    // Keeps the end, where a path has its file name: of 40 characters the first 9 go and 31 stay.
    if (noSpaces.size() >= kProcessNameBytes) noSpaces = noSpaces.substr(noSpaces.size() - (kProcessNameBytes - 1));
    return noSpaces;
}

// Gives the short name from comm, up to its first blank, or the program path when that name says
// too little. The buffer is written only on success, and then zero-filled behind the name.
bool getProcessName(int pid, char name[kProcessNameBytes]) {
    TextFile f(devicePath("/proc/%d/comm", pid));
    if (!f) return false;
    char line[kStatLineBytes];
    if (!f.nextLine(line, sizeof(line))) return false;
    size_t length = strlen(line);
    // The length includes the newline. The limit of 30 also means the scan below cannot cut a
    // name.
    if (length < 1 || length > kCommLineMax) return false;
    char scanned[kProcessNameBytes];
    if (sscanf(line, "%31s", scanned) != 1) return false;
    // Such a name is that of a Binder thread and does not tell which program it is, so the command
    // line is used.
    if (strstr(scanned, "Binder")) {
        std::string program = programOf(pid);
        memset(name, 0, kProcessNameBytes);
        memcpy(name, program.data(), std::min(program.size(), kProcessNameBytes - 1));
        return true;
    }
    memset(name, 0, kProcessNameBytes);
    memcpy(name, scanned, strlen(scanned));
    return true;
}

// Asks in two steps: the pid is written to the file, then the file is opened again and the answer
// read. The lock is held throughout, retries included, so other callers can wait for seconds. An
// answer that cannot be parsed is logged and gives true with 0 kB.
bool getProcessPss(int pid, uint64_t &pssKb) {
    pssKb = 0;
    std::lock_guard<std::mutex> lock(pssMutex());
    File f = openDevice(kPerfInfo, "r+");
    if (!f) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to open %s for write", kPerfInfo);
        return false;
    }
    bool written = false;
    for (int attempt = 0; attempt < kPssWriteAttempts && !written; ++attempt) {
        // fprintf merely fills the stdio buffer; whether the kernel took the pid shows at the
        // flush, so both results count.
        written = fprintf(f.get(), "%d", pid) > 0 && fflush(f.get()) == 0;
        // Each failed attempt costs a second, so four of them take about 4 seconds.
        if (!written) sleep(1);
    }
    if (!written) {
        char discard[kStatLineBytes];
        readLine(f.get(), discard, sizeof(discard));
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to write %s", kPerfInfo);
        return false;
    }
    f.reset();  // delivers the pid
    f = openDevice(kPerfInfo, "r");
    if (!f) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to open %s", kPerfInfo);
        return false;
    }
    char line[kStatLineBytes];
    if (readLine(f.get(), line, sizeof(line)) && line[0]) {
        unsigned long long kb;
        if (sscanf(line, "Pss: %llu kB", &kb) == 1)
            pssKb += kb;
        else
            __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to sscanf %s", kPerfInfo);
    }
    return true;
}

// Returns the first match in directory order and leaves pid alone when there is none. Names are
// compared in the form getProcessName() gives, so the argument must come from there or be cut the
// same way.
bool findProcessByName(const std::string &name, int &pid) {
    std::vector<int> pids;
    if (!listProcesses(pids)) return false;
    for (int candidate : pids) {
        char found[kProcessNameBytes];
        if (!getProcessName(candidate, found)) continue;
        if (strlen(found) == name.size() && memcmp(found, name.data(), name.size()) == 0) {
            pid = candidate;
            return true;
        }
    }
    return false;
}

// Adds one pid per line; a line that is no number is logged and skipped. With the 64-byte path
// buffer, a group name of up to 46 characters fits.
bool getCgroupProcessList(const std::string &group, std::vector<int> &pids) {
    std::string path = devicePath("/dev/memcg/%s/tasks", group.c_str());
    File f = openDevice(path, "r");
    if (!f) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s Could not open %s", "getCgroupProcessList", path.c_str());
        return false;
    }
    char line[kStatLineBytes];
    while (readLine(f.get(), line, sizeof(line))) {
        int pid;
        if (sscanf(line, "%d", &pid) == 1)
            pids.push_back(pid);
        else
            __android_log_print(ANDROID_LOG_ERROR, kTag, "%s Failed to scan pid", "getCgroupProcessList");
    }
    return true;
}

// Returns false only when the file cannot be opened. An empty or unreadable value gives true and
// leaves limitKb as the caller set it, so it should hold a meaningful default. Here a group name
// of up to 30 characters fits into the path.
bool getCgroupMemLimit(const std::string &group, uint64_t &limitKb) {
    std::string path = devicePath("/dev/memcg/%s/memory.limit_in_bytes", group.c_str());
    File f = openDevice(path, "r");
    if (!f) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s Could not open %s", "getCgroupMemLimit", path.c_str());
        return false;
    }
    char line[kStatLineBytes];
    if (!readLine(f.get(), line, sizeof(line))) return true;
    unsigned long long bytes;
    if (sscanf(line, "%llu", &bytes) != 1) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s Failed to scan limit_in_bytes", "getCgroupMemLimit");
        return true;
    }
    // Bytes to kB: 536870912 becomes 524288.
    limitKb = bytes >> 10;
    return true;
}

// Starts from a fresh structure, so a key the kernel does not list keeps its default rather than
// an older value. Lines with other keys match nothing and are passed over.
bool getMemInfo(MemInfo &info) {
    info = MemInfo();
    File f = openDevice("/proc/meminfo", "r");
    if (!f) return false;
    char line[kStatusLineBytes];
    while (readLine(f.get(), line, sizeof(line))) {
        char key[64];
        unsigned long long kb;
        if (!scanKeyValue(line, key, kb)) continue;
        for (int k = 0; k < kMemKeyCount; ++k) {
            if (strcmp(key, MemInfo::key(static_cast<MemKey>(k))) == 0) {
                info.values[k] = kb;
                break;
            }
        }
    }
    return true;
}

// Tries mm_stat first and falls back to the single-value file when the former is absent or cannot
// be parsed. usedKb changes only on success.
bool getZramUsedKb(uint64_t &usedKb) {
    const char mmStat[] = "/sys/block/zram0/mm_stat";
    if (File f = openDevice(mmStat, "r")) {
        unsigned long long bytes;
        // Wants the third column, in bytes. Suppressed columns are not counted, so success is 1;
        // 4194304 bytes give 4096 kB.
        if (fscanf(f.get(), "%*d %*d %llu %*d %*d %*d %*d", &bytes) == 1) {
            usedKb = bytes / 1024;
            return true;
        }
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "warning: failed to parse %s", mmStat);
    }
    const char memUsedTotal[] = "/sys/block/zram0/mem_used_total";
    File f = openDevice(memUsedTotal, "r");
    if (!f) return false;
    unsigned long long bytes;
    if (fscanf(f.get(), "%llu", &bytes) != 1) {
        __android_log_print(ANDROID_LOG_DEBUG, kTag, "warning: failed to parse %s", memUsedTotal);
        return false;
    }
    usedKb = bytes / 1024;
    return true;
}

// Adds up the watermarks of the memory zones, since the file lists them zone by zone and in pages.
bool getZoneWatermarksKb(uint64_t &lowKb, uint64_t &highKb) {
    File f = openDevice("/proc/zoneinfo", "r");
    if (!f) return false;
    unsigned long long lowPages = 0, highPages = 0;
    char line[kStatusLineBytes];
    while (readLine(f.get(), line, sizeof(line))) {
        unsigned long long pages;
        // The blank in the pattern skips any indentation. A per-CPU line written "high:" does not
        // match, because the colon stands where the number is expected.
        if (sscanf(line, " low %llu", &pages) == 1)
            lowPages += pages;
        else if (sscanf(line, " high %llu", &pages) == 1)
            highPages += pages;
    }
    uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Multiplied before the shift to keep full precision: 1000 pages of 4096 bytes are 4000 kB.
    lowKb = (lowPages * pageSize) >> 10;
    highKb = (highPages * pageSize) >> 10;
    return true;
}

// True means that some line had a key and a number. The count is set only if its own key was among
// them, so the caller should preset it.
bool getPcmUnderflowCount(uint64_t &count) {
    File f = openDevice("/proc/mtkpcm_stats", "r");
    if (!f) return false;
    bool any = false;
    char line[kStatusLineBytes];
    while (readLine(f.get(), line, sizeof(line))) {
        char key[64];
        unsigned long long value;
        if (!scanKeyValue(line, key, value)) continue;
        any = true;
        if (strcmp(key, "PCMUnderflowcount:") == 0) count = value;
    }
    return any;
}

// Does not reset the counters first: a slot whose key is not in the file keeps what the caller had
// there. The name is stored beside the value only when a line matched.
bool getVmStat(VmStatCounters &counters) {
    File f = openDevice("/proc/vmstat", "r");
    if (!f) return false;
    char line[kStatusLineBytes];
    while (readLine(f.get(), line, sizeof(line))) {
        char key[64];
        unsigned long long value;
        if (!scanKeyValue(line, key, value)) continue;
        for (int slot = 0; slot < kVmStatSlots; ++slot) {
            // The whole key must be equal, so a longer key that merely starts with the same text
            // fills no slot.
            if (strcmp(key, VmStatCounters::key(slot)) != 0) continue;
            counters.slots[slot].name = key;
            counters.slots[slot].value = value;
            break;
        }
    }
    return true;
}

}  // namespace StatUtil

// Starts a new window with the value as its first sample, or with -1 ends the time above the
// threshold. An ordinary value must leave startTick_ alone, since windows are restarted while the
// total time above runs on.
void ThresholdTracker::reset(int value) {
    min_ = max_ = value;
    if (value == -1) {
        sum_ = 0;
        startTick_ = 0;
    } else {
        sum_ = value;
    }
}

// Follows one percentage through three cases: crossing upwards, staying above, and falling below.
// A value equal to the threshold counts as above, and a single lower one ends the stretch. It
// expects one call per tick, because the average divides by ticks, not by calls.
void ThresholdTracker::update(uint64_t tick, uint64_t logIntervalTicks, int current, int threshold,
                              const std::string &name) {
    const char *n = name.c_str();
    if (current >= threshold) {
        if (!above()) {
            // Kept until the value falls, as the base for both the summary rhythm and the total
            // time.
            startTick_ = tick;
            reset(current);
            __android_log_print(ANDROID_LOG_INFO, kTag, "%s crossed %d%%. Current - %d%%", n, threshold, current);
        } else if ((tick - startTick_) % kSummaryTicks != 0) {
            min_ = std::min(min_, current);
            max_ = std::max(max_, current);
            sum_ += current;
        } else {
            // The sum holds the crossing sample and those since, but not the current one. If
            // kSummaryTicks were 10, a crossing at tick 100 would sum ticks 100 to 109, and tick
            // 110 would divide by 10 and open the next window.
            float average = static_cast<float>(static_cast<double>(sum_) / kSummaryTicks);
            __android_log_print(ANDROID_LOG_INFO, kTag,
                                "%s still above %d%%. Current - %d%% Last %d ticks stats: Min - %d%% Max - %d%% Avg - "
                                "%f%%",
                                n, threshold, current, static_cast<int>(kSummaryTicks), min_, max_, average);
            reset(current);
        }
    } else if (above()) {
        // Must come before the reset, which sets startTick_ to 0.
        __android_log_print(ANDROID_LOG_INFO, kTag,
                            "%s now below %d%%. Usage - %d%%. Total seconds above threshold - %llu", n, threshold,
                            current, static_cast<unsigned long long>(tick - startTick_));
        reset(-1);
    }
    // Runs whatever the threshold did. An interval of 0 turns it off and must be tested first to
    // avoid a division by zero; 60 logs at ticks 0, 60 and 120.
    if (logIntervalTicks != 0 && tick % logIntervalTicks == 0)
        __android_log_print(ANDROID_LOG_INFO, kTag, "%s is at %d%%", n, current);
}

}  // namespace loadwatchd
