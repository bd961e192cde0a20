/*
 * Turns key=value text into environment variables and keeps a daemon to one instance through a
 * locked pid file. The parser packs its lines into one allocated block of NUL-terminated strings,
 * which ujo_initWithConfig then walks, so parsing comes first. The singleton pair shares only the
 * descriptor: while it stays open the lock is held.
 */
#include "ujo_platform.h"

#include "port/port_path.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kNullArgument = -9;
constexpr int kInvalid = -11;
constexpr int kNoMemory = -4;
constexpr size_t kMaxLine = 4096;

// '\r' counts as blank, so lines ending in "\r\n" parse like those ending in "\n".
std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// One setting line as "key=value"; empty for a comment or blank line;
// false when the line is malformed.
bool parseLine(const std::string &raw, std::string &setting) {
    setting.clear();
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return true;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = trim(line.substr(0, equals));
    if (key.empty() || key.find_first_of(" \t") != std::string::npos) return false;
    // Split at the first '=', so "a = b=c" is stored as "a=b=c" with the value "b=c".
    setting = key + "=" + trim(line.substr(equals + 1));
    return true;
}

}  // namespace

extern "C" int ujo_init(void) {
    // The stand-ins read their root from the environment on use: nothing
    // to prepare but the root itself, which need not exist yet.
    (void)port_root();
    return 0;
}

extern "C" int ujoUserConfig_parser(FILE *file, ujoUserConfig_t *config) {
    if (file == nullptr || config == nullptr) return kNullArgument;
    if (config->version != UJO_USER_CONFIG_VERSION) return kInvalid;
    std::string block;
    char buffer[kMaxLine];
    while (fgets(buffer, sizeof buffer, file) != nullptr) {
        const size_t length = strlen(buffer);
        // A full buffer without a newline means the line goes on; the next fgets would return its
        // rest as a separate setting.
        if (length == sizeof buffer - 1 && buffer[length - 1] != '\n' && !feof(file)) return kInvalid;
        std::string setting;
        if (!parseLine(buffer, setting)) return kInvalid;
        if (!setting.empty()) block.append(setting).push_back('\0');
    }
    if (ferror(file)) return kInvalid;
    // An empty string ends the list: "a=1" is stored as five bytes, the text and two NULs.
    block.push_back('\0');
    char *settings = static_cast<char *>(malloc(block.size()));
    if (settings == nullptr) return kNoMemory;
    memcpy(settings, block.data(), block.size());
    // Replaced only after everything succeeded, so a refused file leaves the earlier settings in
    // place. The old pointer must be null or from malloc.
    free(config->settings);
    config->settings = settings;
    return 0;
}

extern "C" int ujo_initWithConfig(ujoUserConfig_t *config) {
    if (config == nullptr) return kNullArgument;
    if (config->version != UJO_USER_CONFIG_VERSION) return kInvalid;
    for (const char *at = config->settings; at != nullptr && *at != '\0'; at += strlen(at) + 1) {
        const char *equals = strchr(at, '=');
        if (equals == nullptr) return kInvalid;
        const std::string key(at, static_cast<size_t>(equals - at));
        // The 0 keeps an existing value, so of duplicate keys the first wins. Variables set before
        // a failure stay set.
        if (setenv(key.c_str(), equals + 1, 0) != 0) return kInvalid;
    }
    return ujo_init();
}

extern "C" int kiln42_daemon_checksingleton(const char *pidFile) {
    if (pidFile == nullptr) return kNullArgument;
    const std::string path = port::path(pidFile);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Written only under the lock, so a refused instance cannot wipe the holder's pid. Without
    // truncation, "99\n" over "12345\n" would leave stray digits.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

extern "C" void kiln42_daemon_cleansingleton(const char *pidFile, int descriptor) {
    // A caller that was refused the lock must not remove the holder's file.
    if (descriptor < 0) return;
    // Removed while still locked, so that no other instance locks a file
    // that is about to go.
    if (pidFile != nullptr) unlink(port::path(pidFile).c_str());
    close(descriptor);
}
