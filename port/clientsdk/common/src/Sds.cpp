// Futex-word mutex and condition variable shared between processes. The
// futex calls leave out the private flag, so the kernel keys waiters by the
// physical page and processes mapping the same block meet on the same word.
#include "clientsdk/Sds.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orlinClientSDK {
namespace qvx_core {
namespace sds {

namespace {

constexpr uint32_t kFree = 0;
constexpr uint32_t kLocked = 1;
constexpr uint32_t kContended = 2;
constexpr long kNanosPerSecond = 1000000000L;
// About 20 to 50 microseconds of waiting before a waiter sleeps.
constexpr int kSpins = 1000;
// Pauses a contended lock looks for the mutex to come free before it sleeps.
constexpr int kLockSpins = 200;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

uint32_t* word(std::atomic<uint32_t>& atomic) { return reinterpret_cast<uint32_t*>(&atomic); }

// Sleeps while the word holds `expected`; `deadline` (absolute, system
// clock) may be null. Returns 0 or the errno of the call.
int futexWait(std::atomic<uint32_t>& atomic, uint32_t expected, const struct timespec* deadline) {
    const long rc = deadline ? syscall(SYS_futex, word(atomic), FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, expected,
                                       deadline, nullptr, FUTEX_BITSET_MATCH_ANY)
                             : syscall(SYS_futex, word(atomic), FUTEX_WAIT, expected, nullptr, nullptr, 0);
    return rc == 0 ? 0 : errno;
}

void futexWake(std::atomic<uint32_t>& atomic, int count) {
    syscall(SYS_futex, word(atomic), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

}  // namespace

PThreadMutex::PThreadMutex() : m_state(kFree) {}

bool PThreadMutex::try_lock() {
    uint32_t expected = kFree;
    return m_state.compare_exchange_strong(expected, kLocked, std::memory_order_acquire);
}

void PThreadMutex::lock() {
    uint32_t state = kFree;
    if (m_state.compare_exchange_strong(state, kLocked, std::memory_order_acquire)) return;
    // The sections are short: a holder often lets go within a few hundred
    // pauses, and a sleeping waiter costs both sides a trip through the
    // kernel. Only a free word is taken here, so sleepers stay counted.
    for (int spin = 0; spin < kLockSpins && state != kContended; ++spin) {
        pause();
        state = m_state.load(std::memory_order_relaxed);
        if (state == kFree && m_state.compare_exchange_strong(state, kLocked, std::memory_order_acquire)) return;
    }
    if (state != kContended) state = m_state.exchange(kContended, std::memory_order_acquire);
    while (state != kFree) {
        futexWait(m_state, kContended, nullptr);
        state = m_state.exchange(kContended, std::memory_order_acquire);
    }
}

void PThreadMutex::unlock() {
    if (m_state.exchange(kFree, std::memory_order_release) == kContended) futexWake(m_state, 1);
}

PThreadConditionVariable::PThreadConditionVariable() : m_sequence(0) {}

uint32_t PThreadConditionVariable::snapshot() const {
    return m_sequence.load(std::memory_order_acquire);
}

int PThreadConditionVariable::sleepFrom(uint32_t snapshot, PThreadMutex& mutex, const struct timespec* deadline) {
    // Any notification after the snapshot moves the sequence on, so the
    // sleep below returns at once, even for a notifier that held no lock.
    const auto moved = [snapshot](uint32_t value) { return (value | kWaiters) != (snapshot | kWaiters); };
    mutex.unlock();
    // A notification within a short spin costs neither side a trip through
    // the kernel: the waiters bit is set only before sleeping.
    for (int spin = 0; spin < kSpins; ++spin) {
        if (moved(m_sequence.load(std::memory_order_acquire))) {
            mutex.lock();
            return 0;
        }
        pause();
    }
    uint32_t value = m_sequence.load(std::memory_order_acquire);
    if (moved(value) ||
        (!(value & kWaiters) && !m_sequence.compare_exchange_strong(value, value | kWaiters, std::memory_order_acq_rel))) {
        mutex.lock();
        return 0;  // notified meanwhile
    }
    const int rc = futexWait(m_sequence, value | kWaiters, deadline);
    mutex.lock();
    return rc;
}

void PThreadConditionVariable::wait(std::unique_lock<PThreadMutex>& lock) {
    sleepFrom(snapshot(), *lock.mutex(), nullptr);
}

void PThreadConditionVariable::notify_one() {
    // Other waiters may still sleep: the waiters bit stays.
    const uint32_t previous = m_sequence.fetch_add(kStep, std::memory_order_acq_rel);
    if (previous & kWaiters) futexWake(m_sequence, 1);
}

void PThreadConditionVariable::notify_all() {
    uint32_t previous = m_sequence.load(std::memory_order_relaxed);
    // Next sequence number, waiters bit cleared: everybody asleep is woken.
    while (!m_sequence.compare_exchange_weak(previous, (previous | kWaiters) + 1, std::memory_order_acq_rel)) {
    }
    if (previous & kWaiters) futexWake(m_sequence, INT_MAX);
}

int PThreadConditionVariable::timedWait(native_handle_type cv, PThreadMutex::native_handle_type mutex,
                                        const struct timespec* deadline, const uint32_t* snapshot) {
    if (!cv || !mutex || !deadline || deadline->tv_nsec < 0 || deadline->tv_nsec >= kNanosPerSecond ||
        deadline->tv_sec < 0) {
        return EINVAL;
    }
    return cv->sleepFrom(snapshot ? *snapshot : cv->snapshot(), *mutex, deadline) == ETIMEDOUT ? ETIMEDOUT : 0;
}

}  // namespace sds
}  // namespace qvx_core

namespace qvxCommon {
namespace utils {
namespace sds {

void NotificationHandle::trigger() {
    if (m_onTrigger) m_onTrigger();
}

void NotificationHandle::triggerAll(const std::vector<std::shared_ptr<NotificationHandle>>& handles) {
    for (const auto& handle : handles) {
        if (handle) handle->trigger();
    }
}

}  // namespace sds
}  // namespace utils
}  // namespace qvxCommon
}  // namespace orlinClientSDK
