// Mode "asr" of afe_bench: the microphone path end to end.
#ifndef AFE_BENCH_ASR_MODE_H
#define AFE_BENCH_ASR_MODE_H

#include <string>
#include <vector>

// withDetectors: the tap and low-power sound detectors run as well.
int runAsrMode(bool withDetectors = false);

namespace bench {
class Report;
}

// The report every mode prints its target lines to, and whose failures
// make the mode's exit status.
bench::Report &afeReport();

// The raw little-endian floats of a file (none when it cannot be read).
std::vector<float> readFloats(const std::string &path);

// The heap allocation counter every mode shares.
void countAllocations(bool on);
long allocationCount();

#endif
