/* A GLib main-loop source that watches one file descriptor.
 *
 * The callback runs on the thread iterating the context whenever poll
 * reports one of the watched events. An optional prepare hook can declare
 * the source ready without polling. Exceptions thrown by the callback or
 * the hook go to the exception handler when one is given (after which a
 * dispatch removes the source from its context); without a handler they
 * leave the main-loop iteration. */
#ifndef BRACKD_FD_SOURCE_H
#define BRACKD_FD_SOURCE_H

#include "brackd-utility_export.h"

#include <glib.h>

#include <exception>
#include <stdexcept>
#include <typeinfo>

namespace BrackD {

class fd_source;

typedef void (*fd_source_callback)(fd_source &source, unsigned short events, void *callbackData);
typedef bool (*fd_source_prepare)(fd_source &source, void *callbackData);
/* `type` is the type of `exception` (typeid(std::exception*)); both are
 * null for exceptions not derived from std::exception. */
typedef void (*fd_source_exception)(fd_source &source, void *callbackData, void *handlerData,
                                    const std::type_info *type, std::exception *exception);

class BRACKD_UTILITY_EXPORT fd_source_error : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class BRACKD_UTILITY_EXPORT fd_source {
public:
    /* Attaches at once. Throws fd_source_error for fd -1 or a null
     * callback, std::bad_alloc when GLib cannot create the source. */
    fd_source(GMainContext *context, int fd, unsigned events, fd_source_callback callback, void *callbackData = nullptr,
              fd_source_exception handler = nullptr, void *handlerData = nullptr, fd_source_prepare prepare = nullptr);
    ~fd_source();
    fd_source(const fd_source &) = delete;
    fd_source &operator=(const fd_source &) = delete;

    int fd();
    /* The new event mask (low 16 bits) applies from the next poll. */
    void change_events(unsigned events);

private:
    static gboolean fd_source_prepare_glib(GSource *source, gint *timeout);
    static gboolean fd_source_check_glib(GSource *source);
    static gboolean fd_source_dispatch_glib(GSource *source, GSourceFunc callback, gpointer userData);

    GSource *source_;
};

}  // namespace BrackD

#endif
