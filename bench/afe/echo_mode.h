// Mode "echo" of afe_bench: the speech echo scene beside speexdsp.
#ifndef AFE_BENCH_ECHO_MODE_H
#define AFE_BENCH_ECHO_MODE_H

int runEchoMode();

#endif
