// Board revision decoding. The description is cached once per process, so
// each case runs in a child process of its own.
#include "brackd/BoardInfo.h"

#include "port/testing/child.h"
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using util::BoardInfo;

namespace {

/* Runs `body` in a child process and returns what it printed. */
std::string inChild(const std::function<std::string()> &body) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe>";
    port::testing::Child child([&] {
        ::close(fds[0]);
        std::string out = body();
        (void)!::write(fds[1], out.data(), out.size());
        return 0;
    });
    ::close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    ::close(fds[0]);
    child.wait();
    return out;
}

std::string describe() {
    try {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%08x rev=%x p=%d%d%d%d z=%d t=%d nand=%d emmc=%d",
                      BoardInfo::GetBoardDescription(), BoardInfo::GetBoardRevision(), BoardInfo::BuildIsProto(),
                      BoardInfo::BuildIsEVT(), BoardInfo::BuildIsDVT(), BoardInfo::BuildIsPVT(),
                      BoardInfo::BoardIsZephan(), BoardInfo::BoardIsTovrel(), BoardInfo::NandFlashPresent(),
                      BoardInfo::EMMCFlashPresent());
        return buf;
    } catch (const std::runtime_error &e) {
        return std::string("error: ") + e.what();
    }
}

class Board : public brackdtest::DeviceTreeTest {
protected:
    std::string decode(const std::string &content) {
        write("/proc/board_rev", content);
        return inChild(describe);
    }
};

TEST_F(Board, EveryKindPhaseAndRevisionDecodes) {
    const struct {
        const char *text;
        uint32_t bit;
    } kinds[] = {{"", 1u << 28}, {"P_", 1u << 29}},
      phases[] = {{"PROTO", 1u << 16}, {"EVT", 1u << 17}, {"DVT", 1u << 18}, {"PVT", 1u << 19}},
      revisions[] = {{"1.0", 0x100}, {"2.0", 0x200}, {"2.1", 0x201}, {"3.0", 0x300}, {"3.1", 0x301}, {"3.2", 0x302}};
    for (const auto &k : kinds) {
        for (size_t p = 0; p < 4; ++p) {
            for (const auto &r : revisions) {
                std::string word = std::string(k.text) + phases[p].text + "-" + r.text;
                std::string got = decode(word + "\n");
                uint32_t want = k.bit | phases[p].bit | r.bit;
                char prefix[64];
                std::snprintf(prefix, sizeof prefix, "%08x rev=%x p=%d%d%d%d z=%d t=%d", want, r.bit, p == 0, p == 1,
                              p == 2, p == 3, k.bit == (1u << 28), k.bit == (1u << 29));
                EXPECT_EQ(got.substr(0, std::strlen(prefix)), prefix) << word;
            }
        }
    }
}

TEST_F(Board, FlashKinds) {
    const struct {
        const char *word;
        const char *flash;
    } cases[] = {
        {"EVT-2.1", "nand=1 emmc=0"},     {"EVT-1.0", "nand=1 emmc=0"},   {"EVT-3.0", "nand=0 emmc=1"},
        {"EVT-3.2", "nand=0 emmc=1"},     {"PROTO-1.0", "nand=0 emmc=0"}, {"PROTO-3.0", "nand=0 emmc=0"},
        {"DVT-2.0", "nand=0 emmc=1"},     {"PVT-1.0", "nand=0 emmc=1"},   {"P_EVT-2.1", "nand=0 emmc=1"},
        {"P_PROTO-1.0", "nand=0 emmc=1"},
    };
    for (const auto &c : cases) {
        std::string got = decode(c.word);
        ASSERT_GT(got.size(), 13u) << c.word << ": " << got;
        EXPECT_EQ(got.substr(got.size() - 13), c.flash) << c.word;
    }
    EXPECT_EQ(decode("P_PVT-1.0").substr(0, 8), "20080100");
    EXPECT_EQ(decode("  EVT-2.1 trailing words\n").substr(0, 8), "10020201");
}

TEST_F(Board, MalformedFilesAreRejected) {
    const struct {
        const char *content, *error;
    } cases[] = {
        {"", "error: Invalid revision string"},
        {"EVT2.1", "error: Invalid revision string"},
        {"P_", "error: Invalid revision string"},
        {"DVT-3.0-beta", "error: Unknown build type: DVT-3.0-beta"},
        {"evt-1.0", "error: Unknown build type: evt-1.0"},
        {"P_XVT-1.0", "error: Unknown build type: XVT-1.0"},
        {"EVT-1.5", "error: Unknown board revision: EVT-1.5"},
        {"P_EVT-4.0", "error: Unknown board revision: EVT-4.0"},
        {"EVT-", "error: Unknown board revision: EVT-"},
    };
    for (const auto &c : cases) EXPECT_EQ(decode(c.content), c.error) << '"' << c.content << '"';
    // No file at all.
    ::unlink(root_.at("/proc/board_rev").c_str());
    EXPECT_EQ(inChild(describe), "error: Bad revision file");
}

TEST_F(Board, OnlyASuccessfulReadIsKept) {
    std::string file = root_.at("/proc/board_rev");
    std::string got = inChild([&] {
        std::string out = describe().substr(0, 24);
        std::ofstream(file) << "DVT-3.1";
        out += "|" + describe().substr(0, 8);
        std::ofstream(file) << "PVT-1.0";
        out += "|" + describe().substr(0, 8);
        return out;
    });
    EXPECT_EQ(got, "error: Bad revision file|10040301|10040301");
}

}  // namespace
