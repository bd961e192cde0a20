// The audio daemon's neighbours on the bus in tests: a client that hears
// every event as one line of text, and a signal-processing service that
// records the volumes it is told.
#ifndef SOUNDCTL_TESTS_BUS_PEERS_H
#define SOUNDCTL_TESTS_BUS_PEERS_H

#include "mipc.h"
#include "port/testing/eventually.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace soundctltest {

constexpr const char *kAudiod = "com.zephan.audiod";

// Every event a handle hears, as "name param param ...".
class EventLog {
public:
    static void onEvent(MipcHandleStruct *, const char *name, MipcEventHandleStruct *event, void *data) {
        std::string line = name != nullptr ? name : "";
        for (;;) {
            int number = 0;
            const char *text = nullptr;
            if (MipcGetIntParam(event, &number) == 0) {
                line += " " + std::to_string(number);
            } else if (MipcGetStringParam(event, &text) == 0) {
                line += " '" + std::string(text != nullptr ? text : "") + "'";
            } else {
                break;
            }
        }
        auto *self = static_cast<EventLog *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool waitFor(const std::string &line) const {
        return port::testing::eventually([&] {
            const auto all = lines();
            return std::find(all.begin(), all.end(), line) != all.end();
        });
    }
    // The lines that start with `prefix`, in order.
    std::vector<std::string> starting(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const std::string &line : lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Answers "MZSP_CMD_NOTIFY_CURRENT_VOLUME" and records the volumes told.
class AspPeer {
public:
    AspPeer() : handle_(MipcOpen("com.zephan.mzsp")) {
        if (handle_ != nullptr)
            MipcRegisterIntProperty(handle_, "MZSP_CMD_NOTIFY_CURRENT_VOLUME", nullptr, onSet, this);
    }
    ~AspPeer() { close(); }
    // Gives the name up (another process may take it).
    void close() {
        if (handle_ != nullptr) MipcClose(handle_);
        handle_ = nullptr;
    }
    MipcHandleStruct *handle() const { return handle_; }
    std::vector<int> volumes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return volumes_;
    }

private:
    static int onSet(MipcHandleStruct *, const char *, int value, void *data) {
        auto *self = static_cast<AspPeer *>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->volumes_.push_back(value);
        return 0;
    }
    MipcHandleStruct *handle_;
    mutable std::mutex mutex_;
    std::vector<int> volumes_;
};

// One line to audiohostd's control socket at `socketPath`; its answer.
inline std::string hostControl(const std::string &socketPath, const std::string &line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const std::string text = line + "\n";
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            char c;
            while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace soundctltest

#endif
