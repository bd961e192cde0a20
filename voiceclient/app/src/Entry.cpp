#include "vantor/app/Entry.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <ujo_log.h>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "vantorutil/PowerResource.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

namespace {

constexpr const char* kTag = "VantorApp";
constexpr const char* kInitializeProperty = "com.corvane.vantor.INITIALIZE";
constexpr const char* kSkipTimerProperty = "com.corvane.vantor.SKIP_TIMER";
constexpr const char* kPowerResourceName = "VantorApplication";
constexpr int kPowerResourceType = 1;
constexpr int kExitTimerSeconds = 2;
constexpr int kCrashSignals[] = {SIGILL, SIGSEGV, SIGFPE, SIGABRT};
constexpr int kSignalLimit = 65;
// Written to the self-pipe by the entry itself to end the stopping thread.
constexpr char kEndStopper = 0;

// A property file written from a signal handler: the value goes to a
// temporary file beside it, then replaces it, as the property store does.
struct CrashProperty {
    std::string path;
    std::string temporary;
};

struct CrashProperties {
    std::string folder;
    CrashProperty fromCrash, signum, sourcePid;
};

// Process-wide state shared with the handlers (plain words and objects made
// before the handlers are installed).
std::atomic<bool> g_published{false};
std::atomic<bool> g_timerArmed{false};
// Cleared before the timer goes: a crash signal after the entry's end (the
// process still exiting) finds no timer rather than a destroyed one.
std::atomic<ExitTimer*> g_exitTimer{nullptr};
int g_stopPipe[2] = {-1, -1};
void (*g_previousHandlers[kSignalLimit])(int) = {};
CrashProperties g_crash;

CrashProperty prepare(const std::string& folder, const char* name) {
    return {folder + "/" + name, folder + "/." + name + ".crash"};
}

// Async-signal-safe: decimal text of a non-negative number.
size_t formatDecimal(long value, char* out, size_t size) {
    char digits[24];
    size_t n = 0;
    if (value < 0) value = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof digits);
    size_t length = n < size ? n : size;
    for (size_t i = 0; i < length; ++i) out[i] = digits[n - 1 - i];
    return length;
}

// Async-signal-safe property write.
void writeCrashProperty(const CrashProperty& property, const char* value, size_t length) {
    if (property.path.empty()) return;
    int fd = open(property.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, value + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    if (done == length)
        rename(property.temporary.c_str(), property.path.c_str());
    else
        unlink(property.temporary.c_str());
}

void writeCrashNumber(const CrashProperty& property, long value) {
    char text[24];
    size_t length = formatDecimal(value, text, sizeof text);
    writeCrashProperty(property, text, length);
}

void armExitTimer() {
    ExitTimer* timer = g_exitTimer.load();
    if (g_timerArmed.load() || !timer) return;
    if (timer->arm()) g_timerArmed.store(true);
}

void onExitTimer(int) {
    if (!g_timerArmed.exchange(false)) return;
    _exit(1);
}

void ignoreSignal(int signal) {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onTerminationSignal(int signal) {
    if (!g_published.load()) return;
    int saved = errno;
    // Ignored before the stop is asked for: once the stopper thread has the
    // request, the same signal again (in another thread) must not ask twice.
    ignoreSignal(signal);
    char byte = static_cast<char>(signal);
    ssize_t ignored = write(g_stopPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

void onCrashSignal(int signal, siginfo_t* info, void*) {
    int saved = errno;
    if (signal > 0 && signal < kSignalLimit && g_previousHandlers[signal]) g_previousHandlers[signal](signal);
    armExitTimer();
    writeCrashProperty(g_crash.fromCrash, "1", 1);
    writeCrashNumber(g_crash.signum, signal);
    if (info && info->si_code <= 0) writeCrashNumber(g_crash.sourcePid, info->si_pid);
    errno = saved;
    onTerminationSignal(SIGTERM);
}

void prepareCrashProperties() {
    g_crash.folder = port::path("/data/property");
    port::makeFolders(g_crash.folder, 0777);
    g_crash.fromCrash = prepare(g_crash.folder, "persist.vantor_app.from_crash");
    g_crash.signum = prepare(g_crash.folder, "persist.vantor_app.crash_signum");
    g_crash.sourcePid = prepare(g_crash.folder, "persist.vantor_app.crash_source_pid");
}

void installCrashHandlers() {
    for (int signal : kCrashSignals) {
        struct sigaction previous = {};
        if (sigaction(signal, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO) &&
            previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
            g_previousHandlers[signal] = previous.sa_handler;
        struct sigaction action = {};
        action.sa_sigaction = onCrashSignal;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void installPlainHandler(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

class PosixExitTimer : public ExitTimer {
public:
    explicit PosixExitTimer(timer_t timer) : m_timer(timer) {}
    ~PosixExitTimer() override { timer_delete(m_timer); }
    bool arm() override {
        struct itimerspec spec = {};
        spec.it_value.tv_sec = kExitTimerSeconds;
        return timer_settime(m_timer, 0, &spec, nullptr) == 0;
    }

private:
    timer_t m_timer;
};

// The thread that carries a stop request out of signal context.
class Stopper {
public:
    Stopper() : m_thread([this] { loop(); }) {}
    ~Stopper() {
        char byte = kEndStopper;
        ssize_t ignored = write(g_stopPipe[1], &byte, 1);
        (void)ignored;
        m_thread.join();
    }
    void publish(std::shared_ptr<EntryApplication> application) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_application = std::move(application);
        g_published.store(m_application != nullptr);
    }

private:
    void loop() {
        for (;;) {
            char byte = kEndStopper;
            ssize_t n = read(g_stopPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == kEndStopper) return;
            std::shared_ptr<EntryApplication> application;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                application = m_application;
            }
            if (!application) continue;
            if (!util::System::getPropertyBool(kSkipTimerProperty, false)) armExitTimer();
            application->stop();
        }
    }

    std::mutex m_mutex;
    std::shared_ptr<EntryApplication> m_application;
    std::thread m_thread;
};

std::shared_ptr<orlinClientSDK::qvxCommon::utils::logger::Logger> installLogSink(const EntryOptions& options) {
    using orlinClientSDK::qvxCommon::utils::logger::Level;
    using orlinClientSDK::qvxCommon::utils::logger::LoggerSinkManager;
    auto sink = options.makeLogSink ? options.makeLogSink() : nullptr;
    if (!sink) return nullptr;
    LoggerSinkManager::instance().initialize(sink);
    sink->setLevel(Level::INFO);
    return sink;
}

}  // namespace

std::unique_ptr<ExitTimer> createPosixExitTimer() {
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    timer_t timer;
    if (timer_create(CLOCK_REALTIME, &event, &timer) != 0) return nullptr;
    return std::make_unique<PosixExitTimer>(timer);
}

int runEntry(int argc, char** argv, const EntryOptions& options) {
    util::System::setProperty(kInitializeProperty, "MAIN");
    prepareCrashProperties();
    if (g_stopPipe[0] < 0 && pipe2(g_stopPipe, O_CLOEXEC) != 0) return 1;
    installCrashHandlers();
    installPlainHandler(SIGTERM, onTerminationSignal);
    installPlainHandler(SIGINT, onTerminationSignal);
    installPlainHandler(SIGALRM, onExitTimer);
    std::unique_ptr<ExitTimer> exitTimer = options.makeExitTimer ? options.makeExitTimer() : nullptr;
    g_exitTimer.store(exitTimer.get());
    // Gone before the timer, on every way out.
    struct ForgetTimer {
        ~ForgetTimer() { g_exitTimer.store(nullptr); }
    } forgetTimer;
    util::PowerResourceGuard::init(kPowerResourceName, static_cast<util::ujoPWR_resourceType_t>(kPowerResourceType));

    std::shared_ptr<orlinClientSDK::qvxCommon::utils::logger::Logger> logSink = installLogSink(options);

    if (argc <= 1) {
        ujo_log(0, UJO_LOG_INFO, kTag,
                "USAGE: %s <path_to_OrlinClientSDKConfig.json> [<path_to_overlay_SDKConfig.json>]",
                argc > 0 && argv[0] ? argv[0] : "vantord");
        return 1;
    }
    std::vector<std::string> paths(argv + 1, argv + argc);
    auto application = options.create ? options.create(paths) : nullptr;
    if (!application) {
        ujo_log(0, UJO_LOG_INFO, kTag, "Failed to create VantorApplication!");
        return 1;
    }
    {
        Stopper stopper;
        stopper.publish(application);
        application->run();
        application->shutdown();
        stopper.publish(nullptr);
    }
    application.reset();
    util::PowerResourceGuard::deinit();
    logSink.reset();
    g_timerArmed.store(false);
    return 0;
}

}  // namespace vantorApp
}  // namespace corvane
