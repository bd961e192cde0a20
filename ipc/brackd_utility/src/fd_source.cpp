#include "brackd/fd_source.h"

#include "brackd_log.h"

#include <new>

namespace BrackD {

namespace {

struct FdSourceRecord {
    GSource base;
    fd_source *owner;
    guint sourceId;
    GPollFD poll;
    void *callbackData;
    fd_source_prepare prepare;
    fd_source_exception handler;
    void *handlerData;
};

FdSourceRecord *record(GSource *source) { return reinterpret_cast<FdSourceRecord *>(source); }

#define FD_SOURCE_TRACE() \
    BRACKD_LOG(brackd::LOG_DEBUG, "D fd_source:TRACE (%s:%s:%d)", __PRETTY_FUNCTION__, __FILE__, __LINE__)

/* Hands the exception being handled to the record's handler. */
void passToHandler(FdSourceRecord *r) {
    try {
        throw;
    } catch (std::exception &e) {
        r->handler(*r->owner, r->callbackData, r->handlerData, &typeid(std::exception *), &e);
    } catch (...) {
        r->handler(*r->owner, r->callbackData, r->handlerData, nullptr, nullptr);
    }
}

}  // namespace

gboolean fd_source::fd_source_prepare_glib(GSource *source, gint *) {
    FD_SOURCE_TRACE();
    FdSourceRecord *r = record(source);
    if (!r->prepare) return FALSE;
    try {
        return r->prepare(*r->owner, r->callbackData) ? TRUE : FALSE;
    } catch (...) {
        if (!r->handler) throw;
        passToHandler(r);
        return FALSE;
    }
}

gboolean fd_source::fd_source_check_glib(GSource *source) {
    FD_SOURCE_TRACE();
    FdSourceRecord *r = record(source);
    return (r->poll.revents & r->poll.events) != 0 ? TRUE : FALSE;
}

gboolean fd_source::fd_source_dispatch_glib(GSource *source, GSourceFunc callback, gpointer userData) {
    FD_SOURCE_TRACE();
    FdSourceRecord *r = record(source);
    if (!callback) return TRUE;
    auto call = reinterpret_cast<fd_source_callback>(reinterpret_cast<void (*)(void)>(callback));
    try {
        call(*static_cast<fd_source *>(userData), r->poll.revents, r->callbackData);
    } catch (...) {
        if (!r->handler) throw;
        passToHandler(r);
        return FALSE;  // GLib removes the source from its context
    }
    return TRUE;
}

fd_source::fd_source(GMainContext *context, int fd, unsigned events, fd_source_callback callback, void *callbackData,
                     fd_source_exception handler, void *handlerData, fd_source_prepare prepare)
    : source_(nullptr) {
    FD_SOURCE_TRACE();
    if (fd == -1) throw fd_source_error("invalid file descriptor");
    if (!callback) throw fd_source_error("callback must not be null");

    static GSourceFuncs funcs = {fd_source_prepare_glib, fd_source_check_glib, fd_source_dispatch_glib, nullptr,
                                 nullptr, nullptr};
    GSource *source = g_source_new(&funcs, sizeof(FdSourceRecord));
    if (!source) throw std::bad_alloc();
    FdSourceRecord *r = record(source);
    r->owner = this;
    r->sourceId = static_cast<guint>(-1);
    r->poll.fd = fd;
    r->poll.events = static_cast<gushort>(events & 0xFFFF);
    r->poll.revents = 0;
    r->callbackData = callbackData;
    r->prepare = prepare;
    r->handler = handler;
    r->handlerData = handlerData;

    g_source_add_poll(source, &r->poll);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)(void)>(callback)), this,
                          nullptr);
    source_ = source;
    r->sourceId = g_source_attach(source, context);
}

fd_source::~fd_source() {
    FD_SOURCE_TRACE();
    if (!source_) return;
    // A source that GLib already removed (a dispatch that handled an
    // exception) has dropped its poll record with it; asking again would
    // only make GLib complain.
    if (!g_source_is_destroyed(source_)) g_source_remove_poll(source_, &record(source_)->poll);
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
}

int fd_source::fd() {
    FD_SOURCE_TRACE();
    return record(source_)->poll.fd;
}

void fd_source::change_events(unsigned events) {
    FD_SOURCE_TRACE();
    record(source_)->poll.events = static_cast<gushort>(events & 0xFFFF);
}

}  // namespace BrackD
