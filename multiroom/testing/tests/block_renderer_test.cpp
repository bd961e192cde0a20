#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "oxad/testing/BlockRenderer.h"

namespace Oxad {
namespace {

using test::BlockRenderer;

int64_t steadyNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Two and a half blocks, the first already past its write time: every block
// arrives whole (the last padded with silence) and carries how late its
// thread woke after the write time, which the kernel never makes early and
// which for the first block is at least how long ago its time was.
TEST(BlockRendererTest, WritesEveryBlockAndRecordsHowLateItsThreadWokeForEach) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> pcm(BlockRenderer::kBlockBytes * 5 / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + 1);
    auto source = [&pcm](size_t offset, size_t bytes, std::vector<uint8_t> *out) {
        if (offset >= pcm.size()) return;
        out->assign(pcm.begin() + long(offset), pcm.begin() + long(std::min(pcm.size(), offset + bytes)));
    };
    const int64_t startNs = steadyNs();
    const int64_t playAtNs = startNs - 30000000;
    BlockRenderer renderer(source, [](int64_t ns) { return ns; }, playAtNs, {fds[1]});

    std::vector<uint8_t> written;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) written.insert(written.end(), buffer, buffer + n);
    close(fds[0]);
    renderer.join();

    std::vector<uint8_t> expected = pcm;
    expected.resize(BlockRenderer::kBlockBytes * 3, 0);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(renderer.rendered(), pcm.size());
    const std::vector<int64_t> &late = renderer.wakeLateness();
    ASSERT_EQ(late.size(), 3u);
    EXPECT_GE(late[0], startNs - (playAtNs - BlockRenderer::kLeadNs));
    for (int64_t ns : late) EXPECT_GE(ns, 0);
}

}  // namespace
}  // namespace Oxad
