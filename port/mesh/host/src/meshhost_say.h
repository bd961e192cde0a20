// One whole line on standard output, from any thread.
#ifndef MESHHOST_SAY_H
#define MESHHOST_SAY_H

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
