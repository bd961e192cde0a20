// Mode "asr" of afe_bench: the microphone path end to end.
#ifndef AFE_BENCH_ASR_MODE_H
#define AFE_BENCH_ASR_MODE_H

int runAsrMode();

// The heap allocation counter every mode shares.
void countAllocations(bool on);
long allocationCount();

#endif
