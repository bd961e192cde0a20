#include "qlog.h"

#include "ujo_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
void capture(int level, const char *, const char *text, void *ctx) {
    static_cast<std::vector<std::string> *>(ctx)->push_back(std::to_string(level) + ":" + text);
}
}  // namespace

TEST(Qlog, LevelBitsMapToPriorities) {
    std::vector<std::string> lines;
    ujoLog_setSink(capture, &lines);
    ujoLog_setLevel(0);
    _qlogmsg_print(QLOG_LEVEL_CRITICAL, "E gpio:exportGpioFailed:err=%d,gpio=%d:%s", 5, 3, "boom");
    _qlogmsg_print(QLOG_LEVEL_ERROR, "E a:b::c");
    _qlogmsg_print(QLOG_LEVEL_WARNING, "W a:b::c");
    _qlogmsg_print(QLOG_LEVEL_INFO, "I a:b::c");
    _qlogmsg_print(0x800, "D a:b::c");
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
    std::vector<std::string> want = {"4:E gpio:exportGpioFailed:err=5,gpio=3:boom", "4:E a:b::c", "3:W a:b::c",
                                     "2:I a:b::c", "1:D a:b::c"};
    EXPECT_EQ(lines, want);
}
