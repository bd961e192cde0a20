// The supplicant's control interface against Debian's wpa_supplicant, run
// with only its global control socket (no interface needs a radio for this),
// and the request seam that lets a test answer a command itself.
#include "port/wpa/wpa_port.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "connection.h"

namespace {

using port::testing::Process;
using port::testing::TempRoot;
namespace wpa = port::wpa;

using wpa_test::ask;
using wpa_test::Conn;
using wpa_test::kAddress;
using wpa_test::Reply;

// A path that does not exist yet fails stat and gives false, so this can be polled while a daemon
// is still starting.
bool isSocket(const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The temporary root has to exist before socketPath is called, because the expected paths lie
// under it. The "@android:" part gives way to root and folder: "@android:wpa_p2p-dev-wlan0"
// becomes root + "/dev/socket/wpa_p2p-dev-wlan0".
TEST(WpaAddress, ReadsTheDaemonsAddressAsASocketUnderTheRoot) {
    TempRoot root("wpa");
    EXPECT_EQ(root.path() + "/dev/socket/wpa_wlan0", wpa::socketPath(kAddress));
    EXPECT_EQ(root.path() + "/dev/socket/wpa_p2p-dev-wlan0", wpa::socketPath("@android:wpa_p2p-dev-wlan0"));
    // Fifteen characters after "wpa_" is the longest name accepted; the refused list below holds
    // the same name with one more.
    EXPECT_EQ(root.path() + "/dev/socket/wpa_abcdefghijklmno", wpa::socketPath("@android:wpa_abcdefghijklmno"));
    struct Case {
        const char *address;
        const char *why;
    };
    // Refusal is an empty string rather than an error code. The second field is there to tell
    // which case failed.
    const Case refused[] = {
        {"", "empty"},
        {"@android:wpa_", "no interface"},
        {"wpa_wlan0", "no prefix"},
        {"@android:wpx_wlan0", "other prefix"},
        {"/dev/socket/wpa_wlan0", "a plain path"},
        {"@android:wpa_abcdefghijklmnop", "16 characters, longer than an interface name"},
        {"@android:wpa_../etc", "leaves the folder"},
        {"@android:wpa_a/b", "a folder in the name"},
        {"@android:wpa_.", "the folder itself"},
        {"@android:wpa_..", "the parent"},
    };
    for (const Case &item : refused) EXPECT_EQ("", wpa::socketPath(item.address)) << item.why;
}

TEST(WpaAddress, OpenRefusesABadAddressAndAnEmptyFolder) {
    TempRoot root("wpa");
    // The folder exists but holds no socket, so the last open below fails for want of a listener,
    // not of a directory.
    root.makeDir("/dev/socket");
    // Cleared first, so the EINVAL checked below must have been set by open.
    errno = 0;
    EXPECT_EQ(nullptr, wpa::open("@android:wpa_../x"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, wpa::open(nullptr));
    EXPECT_EQ(nullptr, wpa::open(kAddress)) << "nothing listens there";
    // Null connections are refused, not dereferenced.
    char buffer[8];
    // The length goes in as the buffer's capacity; after a successful call it holds the number of
    // bytes written, as the monitor test below relies on.
    size_t length = sizeof buffer;
    EXPECT_EQ(wpa::kError, wpa::request(nullptr, "PING", 4, buffer, &length));
    EXPECT_EQ(wpa::kError, wpa::attach(nullptr));
    EXPECT_EQ(wpa::kError, wpa::recv(nullptr, buffer, &length));
    EXPECT_EQ(-1, wpa::fd(nullptr));
    // There is no result to check: the call has to return without crashing.
    wpa::close(nullptr);
}

// Debian's supplicant on the socket the daemon's address names.
class RealSupplicant : public ::testing::Test {
protected:
    // The order matters: the root decides the socket's path, and the folder must be there before
    // the supplicant binds in it. A fatal assertion here skips the test body, but TearDown still
    // runs.
    void SetUp() override {
        root_ = std::make_unique<TempRoot>("wpa");
        root_->makeDir("/dev/socket");
        socket_ = wpa::socketPath(kAddress);
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::Closed;
        supplicant_ = std::make_unique<Process>(std::vector<std::string>{WPA_SUPPLICANT_PROGRAM, "-g", socket_},
                                                options);
        ASSERT_TRUE(supplicant_->running());
        // A running process may not have bound its socket yet, so wait for the socket itself
        // before a test connects.
        ASSERT_TRUE(port::testing::eventually([&] { return isSocket(socket_); })) << "no socket at " << socket_;
    }
    // The hook goes first because a test's hook may refer to locals of a test body that has
    // already ended. The supplicant is released before the folder its socket lives in.
    void TearDown() override {
        wpa::setRequestHook({});
        supplicant_.reset();
        root_.reset();
    }

    Conn connect() { return Conn(wpa::open(kAddress)); }

    // The files in the socket folder other than the supplicant's.
    std::vector<std::string> clientSockets() const {
        std::vector<std::string> names;
        const std::string folder = root_->path() + "/dev/socket";
        // The deleter is not run on a null pointer, so a folder that cannot be opened simply
        // yields an empty list.
        std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
        while (dir) {
            struct dirent *entry = readdir(dir.get());
            if (!entry) break;
            const std::string name = entry->d_name;
            // This name must match the last part of socket_, or the supplicant's own socket would
            // be counted as a client's.
            if (name != "." && name != ".." && name != "wpa_wlan0") names.push_back(name);
        }
        return names;
    }

    std::unique_ptr<TempRoot> root_;
    std::string socket_;
    std::unique_ptr<Process> supplicant_;
};

TEST_F(RealSupplicant, AnswersRequestsAndKeepsItsReplySocketsInTheFolder) {
    {
        // The inner block ends the connection's life, so that the check after it sees the folder
        // once the connection is closed.
        Conn connection = connect();
        ASSERT_NE(nullptr, connection) << strerror(errno);
        EXPECT_GE(wpa::fd(connection.get()), 0);
        const Reply pong = ask(connection.get(), "PING");
        EXPECT_EQ(wpa::kOk, pong.result);
        EXPECT_EQ("PONG\n", pong.text);
        EXPECT_EQ(1u, clientSockets().size()) << "the reply socket sits beside the supplicant's";
        const Reply unknown = ask(connection.get(), "NO_SUCH_COMMAND");
        // The result tells whether a reply arrived, not whether the supplicant liked the command;
        // a refusal is read from the text.
        EXPECT_EQ(wpa::kOk, unknown.result);
        EXPECT_EQ("UNKNOWN COMMAND\n", unknown.text);
    }
    EXPECT_TRUE(clientSockets().empty()) << "closing removes the reply socket";
}

TEST_F(RealSupplicant, AttachesAndDetachesAMonitor) {
    Conn monitor = connect();
    ASSERT_NE(nullptr, monitor);
    EXPECT_EQ(wpa::kOk, wpa::attach(monitor.get()));
    // Zero also shows that attach consumed the supplicant's reply instead of leaving it queued as
    // an event.
    EXPECT_EQ(0, wpa::pending(monitor.get())) << "nothing happened yet";
    EXPECT_EQ(wpa::kOk, wpa::detach(monitor.get()));
}

// A peer on the supplicant's socket that accepts a monitor and then sends it
// one notification: the delivery path without needing a network interface.
TEST(WpaMonitor, ReceivesWhatThePeerSends) {
    TempRoot root("wpa");
    root.makeDir("/dev/socket");
    const std::string path = wpa::socketPath(kAddress);
    // A datagram socket keeps message boundaries, so the reply and the event sent below arrive as
    // two separate messages.
    const int peer = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes the terminator too.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Bound before the client opens, so that there is an address to connect to.
    ASSERT_EQ(0, bind(peer, reinterpret_cast<struct sockaddr *>(&address), sizeof address));
    std::thread server([peer] {
        char buffer[64];
        struct sockaddr_un from = {};
        socklen_t fromLength = sizeof from;
        // The sender's address is kept because both answers go back to the client's own reply
        // socket.
        const ssize_t got = recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr *>(&from),
                                     &fromLength);
        // The command comes as six bytes without a terminator, hence the exact length check.
        if (got != 6 || memcmp(buffer, "ATTACH", 6) != 0) return;
        const char ok[] = "OK\n";
        const char event[] = "IFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS ";
        sendto(peer, ok, sizeof ok - 1, 0, reinterpret_cast<struct sockaddr *>(&from), fromLength);
        // Sent right behind the reply without waiting, so attach must take the first message and
        // leave this one for recv.
        sendto(peer, event, sizeof event - 1, 0, reinterpret_cast<struct sockaddr *>(&from), fromLength);
    });
    Conn monitor(wpa::open(kAddress));
    ASSERT_NE(nullptr, monitor);
    EXPECT_EQ(wpa::kOk, wpa::attach(monitor.get()));
    // Once the thread is joined both messages have been sent, and closing the peer does not take
    // queued datagrams away from the receiver.
    server.join();
    ::close(peer);
    ASSERT_TRUE(port::testing::eventually([&] { return wpa::pending(monitor.get()) == 1; }));
    char buffer[256];
    size_t length = sizeof buffer;
    ASSERT_EQ(wpa::kOk, wpa::recv(monitor.get(), buffer, &length));
    EXPECT_EQ("IFNAME=wlan0 <3>CTRL-EVENT-SCAN-RESULTS ", std::string(buffer, length));
    // Receiving took the event off the queue, so nothing is left pending.
    EXPECT_EQ(0, wpa::pending(monitor.get()));
}

TEST_F(RealSupplicant, AHookAnswersTheCommandsItChoosesAndTheRestReachTheSupplicant) {
    Conn connection = connect();
    ASSERT_NE(nullptr, connection);
    std::vector<std::string> seen;
    // A returned value becomes the request's result and the supplicant is not asked; nullopt
    // passes the command on. The hook records commands before it decides, so those it declines are
    // listed too.
    wpa::setRequestHook([&](const std::string &command, std::string &reply) -> std::optional<int> {
        seen.push_back(command);
        if (command == "IFNAME=wlan0 SIGNAL_POLL") return wpa::kTimedOut;
        if (command == "IFNAME=wlan0 DRIVER COUNTRY") {
            reply = "COUNTRY=US\nextra";
            return wpa::kOk;
        }
        return std::nullopt;
    });
    EXPECT_EQ(wpa::kTimedOut, ask(connection.get(), "IFNAME=wlan0 SIGNAL_POLL").result)
        << "answered at once, not after the client's own ten seconds";
    // The buffer holds 10 bytes and "COUNTRY=US" is exactly 10 characters, so the newline and
    // "extra" are dropped while the result stays kOk.
    const Reply cut = ask(connection.get(), "IFNAME=wlan0 DRIVER COUNTRY", 10);
    EXPECT_EQ(wpa::kOk, cut.result);
    EXPECT_EQ("COUNTRY=US", cut.text) << "a hook's reply is cut to the caller's buffer";
    EXPECT_EQ("PONG\n", ask(connection.get(), "PING").text);
    EXPECT_EQ((std::vector<std::string>{"IFNAME=wlan0 SIGNAL_POLL", "IFNAME=wlan0 DRIVER COUNTRY", "PING"}), seen);

    // An empty function removes the hook; the next PING is answered by the supplicant and the list
    // stays at three.
    wpa::setRequestHook({});
    EXPECT_EQ("PONG\n", ask(connection.get(), "PING").text);
    EXPECT_EQ(3u, seen.size()) << "a removed hook sees nothing";
}

TEST_F(RealSupplicant, AKilledSupplicantFailsTheRequestAtOnce) {
    Conn connection = connect();
    ASSERT_NE(nullptr, connection);
    // Shows that the connection worked, so the failure below is due to the kill.
    ASSERT_EQ("PONG\n", ask(connection.get(), "PING").text);
    // SIGKILL cannot be caught, so the supplicant gets no chance to tell its clients or tidy up
    // its socket.
    supplicant_->kill(SIGKILL);
    EXPECT_EQ(wpa::kError, ask(connection.get(), "PING").result);
    EXPECT_EQ(nullptr, Conn(wpa::open(kAddress))) << "a new connection finds nobody";
}

}  // namespace
