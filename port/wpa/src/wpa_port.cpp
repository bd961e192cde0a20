/*
 * Wraps the wpa_ctrl client library and lets one process-wide hook answer requests before they
 * reach a socket. open turns an "@android:wpa_" address into a socket path and connects; the
 * Connection it returns is then passed to the other calls and finally to close, which frees it.
 * Only request consults the hook, while attach, detach, recv, pending and fd go straight to the
 * library. Null arguments are turned away before the library sees them.
 */
#include "port/wpa/wpa_port.h"

#include <errno.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "port/port_path.h"

extern "C" {
#include <wpa_ctrl.h>
}

namespace port {
namespace wpa {

struct Connection {
    struct wpa_ctrl *ctrl = nullptr;
};

namespace {

constexpr const char *kAddressPrefix = "@android:wpa_";
constexpr size_t kMaxInterfaceName = 15;  // IFNAMSIZ less its terminator

// A slash would lead the socket path into another folder, and an embedded NUL would cut it short
// once it is passed on as a C string.
bool validInterfaceName(const std::string &name) {
    if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::mutex &hookMutex() {
    // A static inside the function is built on first use, so a hook can be set even while other
    // files' globals are still being constructed.
    static std::mutex mutex;
    return mutex;
}

RequestHook &hookSlot() {
    static RequestHook hook;
    return hook;
}

// Returns a copy so that the hook runs without the mutex held. It may then call setRequestHook
// itself without a deadlock, and replacing the hook does not destroy one that is running.
RequestHook currentHook() {
    std::lock_guard<std::mutex> lock(hookMutex());
    return hookSlot();
}

// Copies a hook's reply into the caller's buffer, cut to its size.
void copyReply(const std::string &text, char *reply, size_t *replyLength) {
    // *replyLength is the capacity on entry and the copied length on return. No terminator is
    // added, so callers must go by the length.
    const size_t length = text.size() < *replyLength ? text.size() : *replyLength;
    if (length > 0) memcpy(reply, text.data(), length);
    *replyLength = length;
}

}  // namespace

std::string socketPath(const std::string &address) {
    const std::string prefix(kAddressPrefix);
    // "@android:wpa_wlan0" leaves "wlan0", which gives the path kSocketFolder + "/wpa_wlan0" under
    // the port root. An empty result means the address was refused, which open reports as EINVAL.
    if (address.compare(0, prefix.size(), prefix) != 0) return "";
    const std::string name = address.substr(prefix.size());
    if (!validInterfaceName(name)) return "";
    return port::path(std::string(kSocketFolder) + "/wpa_" + name);
}

Connection *open(const char *address) {
    const std::string path = address ? socketPath(address) : std::string();
    if (path.empty()) {
        errno = EINVAL;
        return nullptr;
    }
    // The client's own reply socket goes beside the supplicant's.
    const std::string folder = port::path(kSocketFolder);
    struct wpa_ctrl *ctrl = wpa_ctrl_open2(path.c_str(), folder.c_str());
    if (!ctrl) return nullptr;
    auto *connection = new Connection;
    connection->ctrl = ctrl;
    return connection;
}

void close(Connection *connection) {
    if (!connection) return;
    // The library frees its own handle here, so only the wrapper is left to delete.
    wpa_ctrl_close(connection->ctrl);
    delete connection;
}

int attach(Connection *connection) {
    if (!connection) return kError;
    return wpa_ctrl_attach(connection->ctrl);
}

int detach(Connection *connection) {
    if (!connection) return kError;
    return wpa_ctrl_detach(connection->ctrl);
}

int request(Connection *connection, const char *command, size_t length, char *reply, size_t *replyLength) {
    if (!connection || !command || !reply || !replyLength) return kError;
    // An unset hook tests false. A hook can also decline a command by returning no value, and the
    // command then goes to the socket as usual.
    if (RequestHook hook = currentHook()) {
        std::string text;
        if (std::optional<int> result = hook(std::string(command, length), text)) {
            copyReply(text, reply, replyLength);
            return *result;
        }
    }
    // With no callback given, notifications that arrive while waiting for the reply are dropped. A
    // caller that wants them should attach a second connection and read that one.
    return wpa_ctrl_request(connection->ctrl, command, length, reply, replyLength, nullptr);
}

int recv(Connection *connection, char *reply, size_t *length) {
    if (!connection || !reply || !length) return kError;
    return wpa_ctrl_recv(connection->ctrl, reply, length);
}

int pending(Connection *connection) {
    if (!connection) return kError;
    return wpa_ctrl_pending(connection->ctrl);
}

int fd(Connection *connection) {
    if (!connection) return -1;
    return wpa_ctrl_get_fd(connection->ctrl);
}

// Applies to requests on all connections, and an empty hook turns the interception off. A request
// that has already copied the old hook may still call it after this returns.
void setRequestHook(RequestHook hook) {
    std::lock_guard<std::mutex> lock(hookMutex());
    hookSlot() = std::move(hook);
}

}  // namespace wpa
}  // namespace port
