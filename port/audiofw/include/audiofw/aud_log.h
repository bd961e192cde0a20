/* The audio framework's log backend: one line per call with a level and a
 * tag, into the platform log. Levels: 1 trace, 2 information, 3 warning,
 * 4 error (the platform log's debug, info, warning and error). */
#ifndef AUDIOFW_AUD_LOG_H
#define AUDIOFW_AUD_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

void _aud_log_to_backend(int level, const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
