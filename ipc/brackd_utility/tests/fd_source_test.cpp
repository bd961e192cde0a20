// The descriptor source on real GLib main contexts with pipes.
#include "brackd/fd_source.h"

#include "port/testing/child.h"
#include "port/testing/quiet.h"
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using BrackD::fd_source;

namespace {

struct Seen {
    int calls = 0;
    unsigned short events = 0;
    fd_source *source = nullptr;
    void *data = nullptr;
    int handled = 0;
    const std::type_info *type = nullptr;
    std::string what = "-";
    void *handlerData = nullptr;
    bool ready = false;
    int prepares = 0;
    fd_source *handlerSource = nullptr;
};

void record(fd_source &source, unsigned short events, void *data) {
    auto *seen = static_cast<Seen *>(data);
    ++seen->calls;
    seen->events = events;
    seen->source = &source;
    seen->data = data;
    char buf[64];
    (void)!::read(source.fd(), buf, sizeof buf);
}

void throwStd(fd_source &, unsigned short, void *data) {
    ++static_cast<Seen *>(data)->calls;
    throw std::runtime_error("callback failed");
}

void throwOther(fd_source &, unsigned short, void *data) {
    ++static_cast<Seen *>(data)->calls;
    throw 42;
}

void handle(fd_source &source, void *data, void *handlerData, const std::type_info *type, std::exception *e) {
    auto *seen = static_cast<Seen *>(data);
    ++seen->handled;
    seen->handlerSource = &source;
    seen->type = type;
    seen->what = e ? e->what() : "null";
    seen->handlerData = handlerData;
}

bool prepareHook(fd_source &, void *data) {
    auto *seen = static_cast<Seen *>(data);
    ++seen->prepares;
    return seen->ready;
}

bool throwingPrepare(fd_source &, void *) { throw std::logic_error("prepare failed"); }

class FdSource : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
        context_ = g_main_context_new();
        // GLib reports misuse of its sources as criticals and goes on; a
        // program run with G_DEBUG=fatal-criticals would abort there.
        glibHandler_ = g_log_set_handler(
            "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            [](const gchar *, GLogLevelFlags, const gchar *message, gpointer self) {
                static_cast<FdSource *>(self)->glibComplaints_.push_back(message);
            },
            this);
    }
    void TearDown() override {
        g_main_context_unref(context_);
        g_log_remove_handler("GLib", glibHandler_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        for (const auto &m : glibComplaints_) ADD_FAILURE() << "GLib: " << m;
    }
    void poke() { ASSERT_EQ(::write(pipe_[1], "x", 1), 1); }
    bool iterate() { return g_main_context_iteration(context_, FALSE); }

    int pipe_[2];
    GMainContext *context_ = nullptr;
    guint glibHandler_ = 0;
    std::vector<std::string> glibComplaints_;
};

TEST_F(FdSource, ConstructionChecksItsArguments) {
    try {
        fd_source s(context_, -1, G_IO_IN, nullptr);
        FAIL();
    } catch (const BrackD::fd_source_error &e) {
        EXPECT_STREQ(e.what(), "invalid file descriptor");  // checked before the callback
    }
    try {
        fd_source s(context_, pipe_[0], G_IO_IN, nullptr);
        FAIL();
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "callback must not be null");
    }
    Seen seen;
    EXPECT_NO_THROW(fd_source(context_, -2, G_IO_IN, record, &seen));  // only -1 is refused
}

TEST_F(FdSource, DispatchesReadableDescriptors) {
    Seen seen;
    fd_source source(context_, pipe_[0], G_IO_IN, record, &seen);
    EXPECT_EQ(source.fd(), pipe_[0]);
    EXPECT_FALSE(iterate());
    poke();
    EXPECT_TRUE(iterate());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.events & G_IO_IN);
    EXPECT_EQ(seen.source, &source);
    EXPECT_EQ(seen.data, &seen);

    // Not watching any event: data waits.
    source.change_events(0);
    poke();
    EXPECT_FALSE(iterate());
    EXPECT_EQ(seen.calls, 1);
    source.change_events(0x10000 | G_IO_IN);  // only the low 16 bits count
    EXPECT_TRUE(iterate());
    EXPECT_EQ(seen.calls, 2);
}

TEST_F(FdSource, RunsInARealMainLoop) {
    struct Loop {
        GMainLoop *loop;
        int calls = 0;
    } state{g_main_loop_new(context_, FALSE)};
    auto quit = [](fd_source &source, unsigned short, void *data) {
        auto *s = static_cast<Loop *>(data);
        char buf[8];
        (void)!::read(source.fd(), buf, sizeof buf);
        ++s->calls;
        g_main_loop_quit(s->loop);
    };
    fd_source source(context_, pipe_[0], G_IO_IN, quit, &state);
    // The data comes once the loop sleeps in its poll (every other thread
    // asleep), so that it is what wakes the loop.
    std::thread writer([this] {
        EXPECT_TRUE(port::testing::waitQuiet({getpid()}));
        poke();
    });
    g_main_loop_run(state.loop);
    writer.join();
    EXPECT_EQ(state.calls, 1);
    g_main_loop_unref(state.loop);
}

TEST_F(FdSource, HandledExceptionsRemoveTheSource) {
    int handlerData = 0;
    {
        Seen seen;
        fd_source source(context_, pipe_[0], G_IO_IN, throwStd, &seen, handle, &handlerData);
        poke();
        iterate();
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.handled, 1);
        EXPECT_EQ(seen.type, &typeid(std::exception *));
        EXPECT_EQ(seen.what, "callback failed");
        EXPECT_EQ(seen.handlerData, &handlerData);
        EXPECT_EQ(seen.handlerSource, &source);
        iterate();  // the data is still there, but the source is gone
        EXPECT_EQ(seen.calls, 1);
    }
    char buf[8];
    (void)!::read(pipe_[0], buf, sizeof buf);
    Seen other;
    fd_source source(context_, pipe_[0], G_IO_IN, throwOther, &other, handle, nullptr);
    poke();
    iterate();
    EXPECT_EQ(other.handled, 1);
    EXPECT_EQ(other.type, nullptr);
    EXPECT_EQ(other.what, "null");
}

TEST_F(FdSource, PrepareHookCanDeclareReadiness) {
    Seen seen;
    fd_source source(context_, pipe_[0], G_IO_IN, record, &seen, nullptr, nullptr, prepareHook);
    EXPECT_FALSE(iterate());
    EXPECT_GE(seen.prepares, 1);
    seen.ready = true;
    EXPECT_TRUE(iterate());  // dispatched without any data
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.events, 0);

    Seen failing;
    fd_source bad(context_, pipe_[1], G_IO_OUT, record, &failing, handle, nullptr, throwingPrepare);
    iterate();
    EXPECT_GE(failing.handled, 1);
    EXPECT_EQ(failing.what, "prepare failed");
}

TEST_F(FdSource, DestructionDetaches) {
    Seen seen;
    { fd_source source(context_, pipe_[0], G_IO_IN, record, &seen); }
    poke();
    EXPECT_FALSE(iterate());
    EXPECT_EQ(seen.calls, 0);
}

TEST_F(FdSource, UnhandledExceptionsLeaveTheIteration) {
    // GLib's context is not usable after an exception went through it, so
    // each case runs in a child process.
    const struct {
        BrackD::fd_source_callback callback;
        BrackD::fd_source_prepare prepare;
        const char *what;
    } cases[] = {
        {throwStd, nullptr, "callback failed"},
        {record, throwingPrepare, "prepare failed"},
    };
    for (const auto &c : cases) {
        port::testing::Child child([&] {
            Seen seen;
            fd_source source(context_, pipe_[0], G_IO_IN, c.callback, &seen, nullptr, nullptr, c.prepare);
            poke();
            try {
                iterate();
            } catch (const std::exception &e) {
                return std::string(e.what()) == c.what ? 7 : 1;
            }
            return 2;
        });
        EXPECT_EQ(child.wait(), 7) << c.what;
    }
}

TEST_F(FdSource, TracesEachStepAtDebugLevel) {
    brackdtest::LogCapture log(0x800);
    Seen seen;
    {
        fd_source source(context_, pipe_[0], G_IO_IN, record, &seen);
        poke();
        iterate();
    }
    auto traces = log.starting("D fd_source:TRACE (");
    EXPECT_EQ(traces.size(), log.texts().size());
    bool sawDispatch = false;
    for (auto &t : traces) sawDispatch = sawDispatch || t.find("fd_source_dispatch_glib") != std::string::npos;
    EXPECT_TRUE(sawDispatch);
    EXPECT_GE(traces.size(), 5u);  // constructor, prepare, check, dispatch, fd, destructor
}

}  // namespace
