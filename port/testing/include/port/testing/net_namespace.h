// A Wi-Fi network namespace for one test (held by the program ujo-netns):
// "wlan0" on the station side, its veth peer "ap0" on a nested access-point
// side, a bridge "p2p0". Programs the test starts through command() run in
// it with the namespace's network capabilities; the namespace goes with the
// object. Where the machine gives no user namespaces, available() is false
// and skipReason() says why (tests skip with it).
#ifndef PORT_TESTING_NET_NAMESPACE_H
#define PORT_TESTING_NET_NAMESPACE_H

#include <memory>
#include <string>
#include <vector>

#include "port/testing/process.h"

namespace port {
namespace testing {

class NetNamespace {
public:
    enum class Side { Station, AccessPoint };
    // `program`: the path of ujo-netns; `folder`: where its state file goes.
    NetNamespace(const std::string &program, const std::string &folder);
    ~NetNamespace();
    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    bool available() const { return available_; }
    const std::string &skipReason() const { return reason_; }
    const std::string &stateFile() const { return stateFile_; }
    // `argv` prefixed so that it runs on `side` of the namespace.
    std::vector<std::string> command(std::vector<std::string> argv, Side side = Side::Station) const;

private:
    std::string program_;
    std::string stateFile_;
    std::unique_ptr<Process> holder_;
    bool available_ = false;
    std::string reason_;
};

}  // namespace testing
}  // namespace port

// Skips the running test when `ns` could not be made.
#define UJO_REQUIRE_NETNS(ns)                                                         \
    do {                                                                              \
        if (!(ns).available()) GTEST_SKIP() << "no network namespace: " << (ns).skipReason(); \
    } while (0)

#endif
