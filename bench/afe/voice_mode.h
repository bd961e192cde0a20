// Mode "voice" of afe_bench: a call's uplink and downlink end to end.
#ifndef AFE_BENCH_VOICE_MODE_H
#define AFE_BENCH_VOICE_MODE_H

int runVoiceMode();

#endif
