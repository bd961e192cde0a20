/*
 * Prints benchmark results and keeps the state behind the exit code. compare and figure print the
 * start of a line, and verdict ends it with the target and the outcome, counting a miss. A figure
 * that cannot be judged goes to fail instead, which sets failed_ and leaves the count of misses
 * alone.
 */
#include "bench/report.h"

#include <cmath>
#include <cstdio>

namespace bench {

bool Target::met(double figure) const { return kind == kAtMost ? figure <= value : figure >= value; }

std::string Target::text() const { return (kind == kAtMost ? "<= " : ">= ") + number(value); }

// Trailing zeros are dropped: 1234567 becomes "1.235e+06", 0.5 stays "0.5".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

bool Report::verdict(double figure, Target target) {
    const bool met = target.met(figure);
    if (!met) ++missed_;
    std::printf(" (target %s) %s\n", target.text().c_str(), met ? "met" : "MISSED");
    // Flushed so that the line is out even if the program dies later, when stdout is a pipe or a
    // file.
    std::fflush(stdout);
    return met;
}

bool Report::compare(const std::string &what, double ours, double peer, const std::string &unit, double ratio,
                     Target target) {
    std::printf("%s: ours %s %s, peer %s %s; ratio %.3g", what.c_str(), number(ours).c_str(), unit.c_str(),
                number(peer).c_str(), unit.c_str(), ratio);
    // No verdict on a figure that is not one: the closing table would count
    // it met or missed.
    if (!std::isfinite(ratio) || ratio <= 0 || !(ours > 0) || !(peer > 0)) {
        std::printf(" (target %s) not measured\n", target.text().c_str());
        fail(what + ": a side measured nothing");
        return false;
    }
    return verdict(ratio, target);
}

bool Report::figure(const std::string &what, double value, const std::string &unit, Target target) {
    std::printf("%s: %s%s%s", what.c_str(), number(value).c_str(), unit.empty() ? "" : " ", unit.c_str());
    // Unlike in compare, zero and negative values are judged here; only NaN and infinity are
    // refused.
    if (!std::isfinite(value)) {
        std::printf(" (target %s) not measured\n", target.text().c_str());
        fail(what + ": not measured");
        return false;
    }
    return verdict(value, target);
}

void Report::reason(const std::string &text) {
    std::printf("  why: %s\n", text.c_str());
    std::fflush(stdout);
}

void Report::fail(const std::string &what) {
    failed_ = true;
    std::printf("FAILED: %s\n", what.c_str());
    std::fflush(stdout);
}

bool Report::expect(bool same, const std::string &what) {
    if (!same) fail(what);
    return same;
}

}  // namespace bench
