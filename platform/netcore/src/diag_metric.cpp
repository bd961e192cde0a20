#include "diag_metric.h"

#include "diag_report.h"

namespace netcore {
namespace {

constexpr uint64_t kLatencyThresholds[] = {5, 7, 10, 15, 20, 25, 30, 40, 50, 100};
constexpr uint64_t kLossThresholds[] = {20, 40, 60, 80, 100};

template <size_t N> int bucket(const uint64_t (&thresholds)[N], uint64_t value) {
    for (size_t i = 0; i < N; ++i)
        if (thresholds[i] > value) return static_cast<int>(i);
    return static_cast<int>(N);
}

}  // namespace

int diagLatencyBucket(uint64_t value) { return bucket(kLatencyThresholds, value); }
int diagLossBucket(uint64_t percent) { return bucket(kLossThresholds, percent); }

const char *diagStatusLetter(uint32_t status) {
    switch (status) {
    case kDiagGood: return "G";
    case kDiagBad: return "B";
    case kDiagLocal: return "L";
    default: return "U";
    }
}

std::string diagStateChangeMetadata(uint32_t status, uint32_t previous, const std::string &tag, uint64_t value,
                                    uint64_t lossPercent) {
    std::string out = std::string("key=") + diagStatusLetter(status) + ";metadata=" + diagStatusLetter(previous) + ";";
    if (tag.empty()) return out;
    out += "metadata1=" + tag + ";metadata2=" + std::to_string(diagLatencyBucket(value));
    if (tag[0] == 'D' || tag[0] == 'G') out += ";metadata3=" + std::to_string(diagLossBucket(lossPercent));
    return out;
}

}  // namespace netcore
