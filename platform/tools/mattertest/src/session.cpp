#include "session.h"

namespace mattertest {

Session &session() {
    static Session *instance = new Session;  // the client's thread may still call in at exit
    return *instance;
}

double now() {
    ujoTime_spec_t t{};
    ujoTime_clockTime(1, &t);
    return static_cast<double>(t.seconds) + static_cast<double>(t.nanoseconds) / 1e9;
}

void Session::releaseMaterial() {
    std::lock_guard<std::mutex> lock(materialMutex);
    for (Bytes *b : {&attestationElements, &attestationSignature, &dacChain, &paiChain, &rootCert, &noc, &icac})
        Bytes().swap(*b);
}

Signals::~Signals() {
    for (ujoSem_t &sem : sems_)
        if (sem) ujoSem_delete(sem);
}

void Signals::create(Signal signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    ujoSem_t &sem = sems_[static_cast<int>(signal)];
    if (sem) ujoSem_delete(sem);
    sem = nullptr;
    ujoSem_new(0, &sem);
}

void Signals::destroy(Signal signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    ujoSem_t &sem = sems_[static_cast<int>(signal)];
    if (sem) ujoSem_delete(sem);
    sem = nullptr;
}

void Signals::post(Signal signal) {
    std::lock_guard<std::mutex> lock(mutex_);
    ujoSem_t sem = sems_[static_cast<int>(signal)];
    if (sem) ujoSem_post(sem);
}

void Signals::post(const std::vector<Signal> &signals, const std::function<void()> &update) {
    std::lock_guard<std::mutex> lock(mutex_);
    update();
    for (Signal signal : signals) {
        ujoSem_t sem = sems_[static_cast<int>(signal)];
        if (sem) ujoSem_post(sem);
    }
}

int Signals::wait(Signal signal, uint32_t seconds) {
    ujoSem_t sem = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sem = sems_[static_cast<int>(signal)];
    }
    if (!sem) return -1;
    // Only the step that created the signal waits on it and destroys it.
    const int rc = ujoSem_waitTimeout(sem, seconds * 1000);
    return rc == 0 ? 0 : rc == UJO_OSAL_TIMEOUT ? -2 : -1;
}

}  // namespace mattertest
