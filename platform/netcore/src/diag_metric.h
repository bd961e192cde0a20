// The metadata of the diagnostics' state-change record.
#ifndef NETCORE_DIAG_METRIC_H
#define NETCORE_DIAG_METRIC_H

#include <stdint.h>

#include <string>

namespace netcore {

// Index of the first latency threshold (5 ... 100 ms) above `value`, 10 when none.
int diagLatencyBucket(uint64_t value);
// Index of the first loss threshold (20 ... 100 %) above `percent`, 5 when none.
int diagLossBucket(uint64_t percent);
// One letter per status: "U", "G", "B", "L"; "U" for an unknown value.
const char *diagStatusLetter(uint32_t status);
// "key=<new>;metadata=<previous>;" and, with a tag ("P", "S", "D1"-"D3",
// "G"), "metadata1=<tag>;metadata2=<latency bucket>" plus, for the ping tags
// D and G, ";metadata3=<loss bucket>".
std::string diagStateChangeMetadata(uint32_t status, uint32_t previous, const std::string &tag, uint64_t value,
                                    uint64_t lossPercent);

}  // namespace netcore

#endif
