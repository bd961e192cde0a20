/*
 * Stands in for the kernel's module and wireless-extension calls by reading and writing files
 * under the port root. Loading and unloading share one piece of state, the module list: each reads
 * the whole text, edits it in memory and writes the whole text back. Wireless requests only read,
 * choosing a file by interface name and request and copying its content into the caller's record.
 * Refusals follow the system-call convention of -1 with errno set, so the helpers take care to
 * keep or set errno.
 */
#include "port/wpa/wlan_driver.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "port/port_fs.h"
#include "port/port_path.h"

namespace port {
namespace wpa {

namespace {

constexpr const char *kModulesFolder = "/proc";
constexpr const char *kModulesName = "modules";
constexpr const char *kFixtureFolder = "/port/wlan/";
constexpr mode_t kFixtureMode = 0644;
// The kernel keeps module names in 56 bytes with their terminator.
constexpr size_t kMaxModuleName = 55;

// The whole content of `fd` from its start; false on a read error.
bool readFrom(int fd, std::string &out) {
    // Uses pread with its own offset, so the content starts at byte 0 wherever the descriptor
    // stands, and the caller's file position does not move.
    out.clear();
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        out.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

// A fixture file's content; false (errno set) when it cannot be read.
bool readFixture(const std::string &devicePath, std::string &out) {
    // The error must survive the close below, because both module functions compare errno with
    // ENOENT to tell a missing list from a failed read.
    const int fd = openRegularFile(port::path(devicePath));
    if (fd < 0) return false;
    const bool ok = readFrom(fd, out);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool writeFixture(const std::string &devicePath, const std::string &content) {
    const std::string host = port::path(devicePath);
    const size_t slash = host.rfind('/');
    const std::string folder = host.substr(0, slash);
    if (!makeFolders(folder)) return false;
    // replaceFile hands back an error number, which is copied to errno for the callers. On success
    // this sets errno to 0.
    const int error = replaceFile(folder, host.substr(slash + 1), content.data(), content.size(), kFixtureMode, false);
    errno = error;
    return error == 0;
}

std::string modulesPath() { return std::string(kModulesFolder) + "/" + kModulesName; }

// Without a separator find_first_of gives npos and the whole line is the word. A line that starts
// with a blank gives an empty word, which loadModule refuses.
std::string firstWord(const std::string &line) { return line.substr(0, line.find_first_of(" \t\n")); }

// The offset of the module's line in the list, or npos.
size_t findModule(const std::string &list, const std::string &name) {
    // The added space makes the match cover the whole name: "wlan " does not match the line
    // "wlan_ext 1 0". `at` only ever stands at a line start, so a name later in a line is not
    // found either.
    const std::string start = name + " ";
    for (size_t at = 0; at < list.size();) {
        if (list.compare(at, start.size(), start) == 0) return at;
        const size_t next = list.find('\n', at);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return std::string::npos;
}

bool validName(const char *name, size_t limit) {
    if (!name) return false;
    // Reading stops after limit + 1 bytes, enough to tell that a name is too long without looking
    // for its terminator. The name becomes one path component, so a slash, "." or ".." would lead
    // to another folder.
    const size_t length = strnlen(name, limit + 1);
    if (length == 0 || length > limit) return false;
    const std::string text(name, length);
    return text != "." && text != ".." && text.find('/') == std::string::npos;
}

int fail(int error) {
    errno = error;
    return -1;
}

// Copies a fixture text into the caller's buffer, cut to leave its terminator.
void answerText(const std::string &text, struct iw_point &point) {
    // Also keeps the `length - 1u` below from wrapping around at zero. The request still succeeds,
    // with length 0 as its answer.
    if (!point.pointer || point.length == 0) {
        point.length = 0;
        return;
    }
    // The comparison is strict because the terminator needs a byte: with room for 11, at most 10
    // are copied, and a text of exactly 11 loses its last one.
    const size_t length = text.size() < point.length ? text.size() : point.length - 1u;
    memcpy(point.pointer, text.data(), length);
    static_cast<char *>(point.pointer)[length] = '\0';
    // The terminator is not counted. The cast cannot lose bits, since the value is below the
    // incoming length, itself a __u16.
    point.length = static_cast<__u16>(length);
}

}  // namespace

int loadModule(int moduleFd, const char *params, int flags) {
    if (moduleFd < 0) return fail(EBADF);
    if (!params || flags != 0) return fail(EINVAL);
    std::string content;
    if (!readFrom(moduleFd, content)) return -1;
    // Nothing of the module is run. The first line of its file is the very entry that goes into
    // the list, and that line's first word is the module name.
    const std::string line = content.substr(0, content.find('\n'));
    const std::string name = firstWord(line);
    if (name.empty()) return fail(ENOEXEC);
    std::string list;
    // A missing list counts as empty, so the first load creates it. Any other read error must stop
    // here, or the rewrite below would drop the entries that were not read.
    if (!readFixture(modulesPath(), list) && errno != ENOENT) return -1;
    if (findModule(list, name) != std::string::npos) return fail(EEXIST);
    // Without this the new entry would join an unfinished last line, where findModule, which tests
    // line starts only, could not find it.
    if (!list.empty() && list.back() != '\n') list += '\n';
    return writeFixture(modulesPath(), list + line + "\n") ? 0 : -1;
}

int unloadModule(const char *name, int flags) {
    (void)flags;
    if (!validName(name, kMaxModuleName)) return fail(EINVAL);
    std::string list;
    if (!readFixture(modulesPath(), list)) return errno == ENOENT ? fail(ENOENT) : -1;
    const size_t at = findModule(list, name);
    if (at == std::string::npos) return fail(ENOENT);
    const std::string usersPath = std::string(kFixtureFolder) + "modules/" + name + "/users";
    std::string users;
    if (readFixture(usersPath, users)) {
        // The file counts down the attempts that still find the module in use. With "2", two calls
        // store 1 and then 0 and fail with EAGAIN, and the third goes on to the removal. A missing
        // file or a text without a number counts as unused.
        const long count = std::strtol(users.c_str(), nullptr, 10);
        if (count > 0) {
            if (!writeFixture(usersPath, std::to_string(count - 1))) return -1;
            return fail(EAGAIN);
        }
    }
    const size_t end = list.find('\n', at);
    // The + 1 takes the line's newline along, so no blank line stays behind. A last line without a
    // newline is erased to the end of the text.
    list.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
    return writeFixture(modulesPath(), list) ? 0 : -1;
}

int wirelessRequest(int socket, unsigned long code, struct iwreq *request) {
    if (socket < 0) return fail(EBADF);
    // A name that fills all IFNAMSIZ bytes has no terminator and is refused here, before it is
    // used in a path.
    if (!request || !validName(request->ifr_name, IFNAMSIZ - 1)) return fail(EINVAL);
    const std::string folder = std::string(kFixtureFolder) + std::string(request->ifr_name, strnlen(request->ifr_name, IFNAMSIZ)) + "/";
    std::string text;
    if (code == kCurrentFrequencyRequest) {
        int word = 0;
        // The first int of the union carries the sub-command in and the frequency out, so it must
        // be checked before the answer overwrites it. For "5180\n" atoi stops at the newline and
        // 5180 is stored.
        memcpy(&word, &request->u, sizeof word);
        if (word != kCurrentFrequencyWord) return fail(EOPNOTSUPP);
        if (!readFixture(folder + "frequency", text)) return fail(EOPNOTSUPP);
        const int frequency = std::atoi(text.c_str());
        memcpy(&request->u, &frequency, sizeof frequency);
        return 0;
    }
    if (code != kDriverTextRequest) return fail(EOPNOTSUPP);
    const char *fixture = request->u.data.flags == kStatisticsFlags        ? "stats"
                          : request->u.data.flags == kConnectionStatusFlags ? "connstatus"
                                                                             : nullptr;
    // An unknown flag and a missing fixture give the same error, so the caller sees a request the
    // driver does not support, not a file error.
    if (!fixture || !readFixture(folder + fixture, text)) return fail(EOPNOTSUPP);
    answerText(text, request->u.data);
    return 0;
}

}  // namespace wpa
}  // namespace port
