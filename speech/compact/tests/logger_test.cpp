/*
 * Checks that loggers drop messages above their threshold and write the others as a letter, a
 * colon and the text. One test counts stream flushes through a custom buffer, while the others
 * collect lines through a callback or give none at all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compact/logger.h"

namespace compact {
namespace {

// Counts flushes of the stream it backs.
class CountingBuffer : public std::stringbuf {
public:
    int flushes = 0;

protected:
    // Flushing an std::ostream ends up here, so the counter sees each flush.
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(Logger, ThresholdLettersAndLines) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    StreamLogger logger(out, Logger::INFO);
    logger.log(Logger::INFO, "built 3 maps");
    EXPECT_EQ(buffer.flushes, 1);
    logger.log(Logger::DEBUG, "not shown");
    logger.log(Logger::ERROR, "failed");
    logger.log(Logger::NONE, "");
    EXPECT_EQ(buffer.str(), "I: built 3 maps\nE: failed\nN: \n");
    // Three emitted lines, three flushes; the filtered one causes none.
    EXPECT_EQ(buffer.flushes, 3);

    std::ostringstream quiet;
    StreamLogger zero(quiet, Logger::NONE);
    zero.log(Logger::ERROR, "hidden");
    zero.log(Logger::NONE, "only this");
    EXPECT_EQ(quiet.str(), "N: only this\n");
}

TEST(Logger, EveryLevelHasItsLetter) {
    std::vector<std::string> lines;
    DecoratingFunctionLogger logger([&](const std::string &line) { lines.push_back(line); },
                                    static_cast<Logger::LogLevel>(100));
    for (int level = 0; level <= 7; ++level) {
        logger.log(static_cast<Logger::LogLevel>(level), "m");
    }
    // Levels outside 0 to 5 print as a question mark, negative ones included.
    logger.log(static_cast<Logger::LogLevel>(-1), "m");
    EXPECT_EQ(lines, (std::vector<std::string>{"N: m", "E: m", "W: m", "I: m", "D: m", "T: m", "?: m", "?: m", "?: m"}));
}

TEST(Logger, AnEmptySinkFailsOnlyWhenALineIsEmitted) {
    // A null callback becomes an empty std::function, which throws only when called.
    DecoratingFunctionLogger logger(nullptr, Logger::WARNING);
    EXPECT_NO_THROW(logger.log(Logger::INFO, "filtered out"));
    EXPECT_THROW(logger.log(Logger::WARNING, "emitted"), std::bad_function_call);
}

}  // namespace
}  // namespace compact
