// The lines a benchmark prints about its targets, in one form that the
// benchmark run's closing table reads:
//   <what>: ours <x> <unit>, peer <y> <unit>; ratio <r> (target <= <t>) met
//   <what>: <x> <unit> (target <= <t>) MISSED
// and its failures (a set-up that did not work, the two sides disagreeing),
// which make the program exit non-zero; a missed target does not.
#ifndef BENCH_REPORT_H
#define BENCH_REPORT_H

#include <string>

namespace bench {

struct Target {
    enum Kind { kAtMost, kAtLeast };
    Kind kind = kAtMost;
    double value = 0;

    bool met(double figure) const;
    std::string text() const;  // "<= 1.5"
};

inline Target atMost(double value) { return Target{Target::kAtMost, value}; }
inline Target atLeast(double value) { return Target{Target::kAtLeast, value}; }

class Report {
public:
    // Both raw figures in one unit, the ratio as the target defines it
    // (ours / peer or peer / ours), the target and the verdict. A ratio that
    // is not a finite positive number (a side that measured nothing) fails
    // the benchmark. True when met.
    bool compare(const std::string &what, double ours, double peer, const std::string &unit, double ratio,
                 Target target);
    // A figure with a fixed target (a share of one core, a count).
    bool figure(const std::string &what, double value, const std::string &unit, Target target);
    // Why the line just printed cannot meet its target on this machine,
    // printed under it.
    void reason(const std::string &text);
    // The benchmark failed: its set-up did not work, or the two sides'
    // results differ. Printed as "FAILED: <what>".
    void fail(const std::string &what);
    // fail(what) unless `same`; returns `same`.
    bool expect(bool same, const std::string &what);

    int missed() const { return missed_; }
    bool failed() const { return failed_; }
    // 1 after a failure, else 0 (a missed target is not a failure).
    int exitCode() const { return failed_ ? 1 : 0; }

private:
    bool verdict(double figure, Target target);

    int missed_ = 0;
    bool failed_ = false;
};

// "12.3", "0.0456", "1.23e+06": four significant digits.
std::string number(double value);

}  // namespace bench

#endif
