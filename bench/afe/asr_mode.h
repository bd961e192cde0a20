// Mode "asr" of afe_bench: the microphone path end to end.
#ifndef AFE_BENCH_ASR_MODE_H
#define AFE_BENCH_ASR_MODE_H

// withDetectors: the tap and low-power sound detectors run as well.
int runAsrMode(bool withDetectors = false);

// The heap allocation counter every mode shares.
void countAllocations(bool on);
long allocationCount();

#endif
