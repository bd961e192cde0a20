#include "ujo_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct Captured {
    std::vector<std::string> lines;
};
void capture(int level, const char *tag, const char *text, void *ctx) {
    static_cast<Captured *>(ctx)->lines.push_back(std::to_string(level) + " " + tag + " " + text);
}
}  // namespace

TEST(UjoLog, ThresholdFormattingAndSink) {
    Captured c;
    ujoLog_setSink(capture, &c);
    ujoLog_setLevel(UJO_LOG_INFO);
    ujoLog_log(0, UJO_LOG_DEBUG, "T", "dropped %d", 1);
    ujoLog_log(0, UJO_LOG_ERROR, "T", "kept %s %d\n", "x", 7);
    ujo_log(0, UJO_LOG_INFO, "U", " info");
    ujoLog_log(0, UJO_LOG_ERROR, nullptr, "no tag");
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
    ASSERT_EQ(c.lines.size(), 3u);
    EXPECT_EQ(c.lines[0], "4 T kept x 7");
    EXPECT_EQ(c.lines[1], "2 U  info");
    EXPECT_EQ(c.lines[2], "4  no tag");
}
