// Mode "playback" of afe_bench: the main playback path end to end.
#ifndef AFE_BENCH_PLAYBACK_MODE_H
#define AFE_BENCH_PLAYBACK_MODE_H

int runPlaybackMode();

#endif
