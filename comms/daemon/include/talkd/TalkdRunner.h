// Keeps talkd's main thread parked until SIGINT, SIGQUIT or SIGTERM.
#ifndef TALKD_TALKD_RUNNER_H
#define TALKD_TALKD_RUNNER_H

#include <pthread.h>

#include <thread>

namespace commsPackage {
namespace TalkDaemon {

class TalkdRunner {
public:
    static TalkdRunner &getInstance();
    ~TalkdRunner();

    // Installs the signal handling and waits until stop().
    void run();
    void stop();

private:
    TalkdRunner();
    void watchSignals();

    bool m_running = true;
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    std::thread m_watcher;
};

}  // namespace TalkDaemon
}  // namespace commsPackage

#endif
