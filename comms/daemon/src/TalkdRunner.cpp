#include "talkd/TalkdRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "talkutil/CommsException.h"
#include "talkutil/Logger.h"

namespace commsPackage {
namespace TalkDaemon {
namespace {

constexpr char kTag[] = "TalkdRunner";
const int kSignals[] = {SIGINT, SIGQUIT, SIGTERM};
const unsigned char kQuitWatcher = 0;

// The handler only records the signal (a write is safe in signal context);
// the watcher thread logs and stops the runner.
int g_signalPipe[2] = {-1, -1};

void onSignal(int number) {
    int saved = errno;
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(number, &ignore, nullptr);
    unsigned char byte = static_cast<unsigned char>(number);
    ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

TalkdRunner &TalkdRunner::getInstance() {
    static TalkdRunner runner;
    return runner;
}

TalkdRunner::TalkdRunner() {
    Logger::logInfo("Constructor", kTag);
    if (pthread_mutex_init(&m_mutex, nullptr) != 0) {
        throw CommsException("TalkdRunner Constructor, creating mutex");
    }
    if (pthread_cond_init(&m_condition, nullptr) != 0) {
        pthread_mutex_destroy(&m_mutex);
        throw CommsException("TalkdRunner Constructor, creating conditional variable");
    }
}

TalkdRunner::~TalkdRunner() {
    Logger::logInfo("Destructor", kTag);
    if (m_watcher.joinable()) {
        ssize_t ignored = write(g_signalPipe[1], &kQuitWatcher, 1);
        (void)ignored;
        m_watcher.join();
    }
    if (pthread_cond_destroy(&m_condition) != 0) {
        pthread_mutex_destroy(&m_mutex);
        Logger::logError("TalkdRunner Destructor: destroying conditional variable", kTag);
        return;
    }
    if (pthread_mutex_destroy(&m_mutex) != 0) {
        Logger::logError("TalkdRunner Destructor: destroying mutex", kTag);
    }
}

void TalkdRunner::watchSignals() {
    for (;;) {
        unsigned char number;
        ssize_t got = read(g_signalPipe[0], &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || number == kQuitWatcher) {
            return;
        }
        Logger::logError("TalkdRunner received signal " + std::to_string(number) + " - " + strsignal(number), kTag);
        stop();
    }
}

void TalkdRunner::run() {
    Logger::logInfo("TalkdRunner: run", kTag);
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC) == 0) {
        m_watcher = std::thread(&TalkdRunner::watchSignals, this);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int number : kSignals) {
        sigaction(number, &action, nullptr);
    }
    if (pthread_mutex_lock(&m_mutex) != 0) {
        throw CommsException("Error acquiring lock during TalkdRunner run");
    }
    while (m_running) {
        pthread_cond_wait(&m_condition, &m_mutex);
    }
    if (pthread_mutex_unlock(&m_mutex) != 0) {
        throw CommsException("Error releasing lock during TalkdRunner run");
    }
}

void TalkdRunner::stop() {
    Logger::logInfo("TalkdRunner: stop", kTag);
    if (pthread_mutex_lock(&m_mutex) != 0) {
        throw CommsException("Error acquiring lock during TalkdRunner stop");
    }
    m_running = false;
    pthread_cond_broadcast(&m_condition);
    if (pthread_mutex_unlock(&m_mutex) != 0) {
        throw CommsException("Error releasing lock during TalkdRunner stop");
    }
}

}  // namespace TalkDaemon
}  // namespace commsPackage
