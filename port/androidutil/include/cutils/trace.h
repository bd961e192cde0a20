/* The platform's trace sections. This device has no tracer attached, so a
 * section costs nothing and records nothing. */
#ifndef PORT_ANDROIDUTIL_TRACE_H
#define PORT_ANDROIDUTIL_TRACE_H

#define ATRACE_BEGIN(name) ((void)(name))
#define ATRACE_END() ((void)0)

#ifdef __cplusplus
namespace android {
/* A section for one scope. */
class ScopedTrace {
public:
    explicit ScopedTrace(const char *name) { ATRACE_BEGIN(name); }
    ~ScopedTrace() { ATRACE_END(); }
    ScopedTrace(const ScopedTrace &) = delete;
    ScopedTrace &operator=(const ScopedTrace &) = delete;
};
}  // namespace android
#define ATRACE_NAME(name) ::android::ScopedTrace atraceScope_(name)
#define ATRACE_CALL() ATRACE_NAME(__func__)
#endif

#endif
