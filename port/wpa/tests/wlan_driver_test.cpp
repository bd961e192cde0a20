// The driver seams answered from fixtures: module load and removal as the
// daemon then sees them in "/proc/modules", and the wireless-extension
// requests of the statistics.
#include "port/wpa/wlan_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/port_fs.h"
#include "port/testing/temp_root.h"

namespace {

using port::testing::PortRootTest;
namespace wpa = port::wpa;

// A file that cannot be opened reads as "", so a match with a non-empty text also shows that the
// file exists.
std::string readAll(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WlanDriver : public PortRootTest {
protected:
    std::string root(const std::string &devicePath) const { return root_ + devicePath; }
    void write(const std::string &devicePath, const std::string &content) {
        const std::string host = root(devicePath);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(port::makeFolders(host.substr(0, host.rfind('/'))));
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the driver reads it.
        std::ofstream(host) << content;
    }
    int load(const std::string &devicePath) {
        const int fd = ::open(root(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
        // An EXPECT is used because ASSERT cannot return from a function with a result. If the
        // open fails, loadModule gets -1 and the test sees EBADF.
        EXPECT_GE(fd, 0);
        const int result = wpa::loadModule(fd, "", 0);
        // The tests look at errno after this returns, and the close could change it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return result;
    }
};

TEST_F(WlanDriver, LoadingListsTheModuleAndRemovalTakesItOut) {
    // The entry already listed shows that loading appends after it and that removal leaves it
    // alone.
    write("/proc/modules", "other 100 0 - Live 0x0\n");
    // The file holds the line that is to appear in the list, because loadModule copies the first
    // line of the module as its entry.
    write("/vendor/wlan.ko", "wlan 4096 0 - Live 0x0\n");
    ASSERT_EQ(0, load("/vendor/wlan.ko"));
    EXPECT_EQ("other 100 0 - Live 0x0\nwlan 4096 0 - Live 0x0\n", readAll(root("/proc/modules")));
    // The list now has a line starting with "wlan ", so the same file is refused the second time.
    EXPECT_EQ(-1, load("/vendor/wlan.ko"));
    EXPECT_EQ(EEXIST, errno);

    // Two attempts find it in use, the third removes it.
    write("/port/wlan/modules/wlan/users", "2");
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The flags are those of a non-blocking removal, but unloadModule ignores them. What
        // decides the result is the users file, which goes from 2 to 1 to 0 over these two calls.
        EXPECT_EQ(-1, wpa::unloadModule("wlan", O_NONBLOCK | O_EXCL));
        EXPECT_EQ(EAGAIN, errno);
    }
    EXPECT_EQ(0, wpa::unloadModule("wlan", O_NONBLOCK | O_EXCL));
    EXPECT_EQ("other 100 0 - Live 0x0\n", readAll(root("/proc/modules")));
    // The users file still exists and holds 0, but the list is searched first, so the answer is
    // ENOENT.
    EXPECT_EQ(-1, wpa::unloadModule("wlan", O_NONBLOCK | O_EXCL));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(WlanDriver, RefusesBadModulesAndNames) {
    // An empty file has an empty first line and so no module name, which is what ENOEXEC reports.
    write("/vendor/empty.ko", "");
    EXPECT_EQ(-1, load("/vendor/empty.ko"));
    EXPECT_EQ(ENOEXEC, errno);
    // The descriptor is checked before anything is read, so this call needs no module file.
    EXPECT_EQ(-1, wpa::loadModule(-1, "", 0));
    EXPECT_EQ(EBADF, errno);
    // A name that is a prefix of a listed one is not that module.
    write("/proc/modules", "wlan_ext 1 0 - Live 0x0\n");
    // The two arrays run in parallel. "wlan" is a valid name that is searched for and not found,
    // while the other three fail the name check before the list is read.
    const char *names[] = {"wlan", "", "../x", nullptr};
    const int errors[] = {ENOENT, EINVAL, EINVAL, EINVAL};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        EXPECT_EQ(-1, wpa::unloadModule(names[i], O_NONBLOCK)) << i;
        EXPECT_EQ(errors[i], errno) << i;
    }
}

// A request record for `interface` (name first, as the driver reads it).
struct iwreq requestFor(const char *interface) {
    struct iwreq request;
    // Clearing the record first supplies the terminator: strncpy copies at most 15 bytes and adds
    // none when the name fills them all.
    memset(&request, 0, sizeof request);
    strncpy(request.ifr_name, interface, IFNAMSIZ - 1);
    return request;
}

TEST_F(WlanDriver, AnswersTheWirelessRequestsFromFixtures) {
    write("/port/wlan/wlan0/frequency", "5180\n");
    write("/port/wlan/wlan0/stats", "lasttxrate = 866\nnoise = -92\n");
    write("/port/wlan/wlan0/connstatus", "connStatus = CONNECTED\n");

    struct iwreq frequency = requestFor("wlan0");
    const int word = wpa::kCurrentFrequencyWord;
    // The sub-command goes into the first bytes of the union, where the answer later replaces it.
    // Setting `length` afterwards does not disturb it, since that field lies behind the pointer.
    memcpy(&frequency.u, &word, sizeof word);
    frequency.u.data.length = 256;
    // The socket number is only checked for being negative, so 3 need not be an open descriptor.
    ASSERT_EQ(0, wpa::wirelessRequest(3, wpa::kCurrentFrequencyRequest, &frequency));
    int answer = 0;
    memcpy(&answer, &frequency.u, sizeof answer);
    EXPECT_EQ(5180, answer);

    struct Case {
        int flags;
        size_t size;
        const char *expected;
    };
    const Case cases[] = {
        {wpa::kStatisticsFlags, 4096, "lasttxrate = 866\nnoise = -92\n"},
        {wpa::kConnectionStatusFlags, 256, "connStatus = CONNECTED\n"},
        {wpa::kStatisticsFlags, 11, "lasttxrate"},  // cut, leaving the terminator
    };
    for (const Case &item : cases) {
        char buffer[4096];
        // The filler exposes a missing terminator: the string built from the buffer would then run
        // on into the x's.
        memset(buffer, 'x', sizeof buffer);
        struct iwreq request = requestFor("wlan0");
        request.u.data.pointer = buffer;
        // The size becomes the length the driver may fill. With 11 it copies the 10 letters of
        // "lasttxrate" and uses the last byte for the terminator.
        request.u.data.length = static_cast<__u16>(item.size);
        request.u.data.flags = static_cast<__u16>(item.flags);
        ASSERT_EQ(0, wpa::wirelessRequest(3, wpa::kDriverTextRequest, &request)) << item.flags;
        EXPECT_EQ(item.expected, std::string(buffer)) << item.flags;
        // On return the length is that of the copied text, without its terminator.
        EXPECT_EQ(strlen(item.expected), request.u.data.length);
    }
}

TEST_F(WlanDriver, RefusesWirelessRequestsItCannotAnswer) {
    write("/port/wlan/wlan0/stats", "a = 1\n");
    char buffer[64];
    struct Case {
        const char *interface;
        unsigned long code;
        int flags;
        int error;
    };
    // The first four pass the name check and fail later, on the flag, the fixture or the request
    // code. The last two carry the same code and flag as the wlan1 case, but their names are
    // refused before either is looked at, hence EINVAL.
    const Case cases[] = {
        {"wlan0", wpa::kDriverTextRequest, 99, EOPNOTSUPP},                         // unknown text
        {"wlan0", wpa::kDriverTextRequest, wpa::kConnectionStatusFlags, EOPNOTSUPP},  // no fixture
        {"wlan0", SIOCIWFIRSTPRIV + 3, wpa::kStatisticsFlags, EOPNOTSUPP},          // other request
        {"wlan1", wpa::kDriverTextRequest, wpa::kStatisticsFlags, EOPNOTSUPP},       // other interface
        {"", wpa::kDriverTextRequest, wpa::kStatisticsFlags, EINVAL},
        {"..", wpa::kDriverTextRequest, wpa::kStatisticsFlags, EINVAL},
    };
    for (const Case &item : cases) {
        struct iwreq request = requestFor(item.interface);
        // Each case is refused before any text is copied, so the buffer can stay uninitialised.
        request.u.data.pointer = buffer;
        request.u.data.length = sizeof buffer;
        request.u.data.flags = static_cast<__u16>(item.flags);
        EXPECT_EQ(-1, wpa::wirelessRequest(3, item.code, &request)) << item.interface << " " << item.flags;
        EXPECT_EQ(item.error, errno) << item.interface << " " << item.flags;
    }
    EXPECT_EQ(-1, wpa::wirelessRequest(3, wpa::kDriverTextRequest, nullptr));
    struct iwreq frequency = requestFor("wlan0");
    EXPECT_EQ(-1, wpa::wirelessRequest(3, wpa::kCurrentFrequencyRequest, &frequency)) << "no frequency fixture";
    // The socket is checked before the record, so EBADF is the answer whatever the request holds.
    EXPECT_EQ(-1, wpa::wirelessRequest(-1, wpa::kDriverTextRequest, &frequency));
    EXPECT_EQ(EBADF, errno);
}

}  // namespace
