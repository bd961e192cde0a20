// Publishes one event of the messaging service from its own process and
// ends once the event manager has handed it out:
//   ruvo_event_publisher MODULE GROUP EVENT PAYLOAD
#include <ujo_eventmgr.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_mutex;
std::condition_variable g_done;
bool g_completed = false;
constexpr std::chrono::seconds kCompletionLimit{30};

void onCompleted(ujoEventMgr_eventParams_t*, void*) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_completed = true;
    g_done.notify_all();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ruvo_event_publisher MODULE GROUP EVENT PAYLOAD\n");
        return 2;
    }
    ujoEventMgr_publisherOptions_t options{};
    ujoEventMgr_setPublishNotifications(&onCompleted, nullptr, 1, &options);
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    if (ujoEventMgr_registerPublisherEx(uint32_t(std::atoi(argv[1])), &options, &publisher) != 0) return 1;
    ujoEventMgr_publishParams_t params{};
    if (ujoEventMgr_setPublishParams(argv[4], uint32_t(std::strlen(argv[4])), &params) != 0) return 1;
    if (ujoEventMgr_publish(&publisher, uint8_t(std::atoi(argv[2])), uint32_t(std::atoi(argv[3])), &params) != 0)
        return 1;
    std::unique_lock<std::mutex> lock(g_mutex);
    const bool completed = g_done.wait_for(lock, kCompletionLimit, [] { return g_completed; });
    lock.unlock();
    ujoEventMgr_deregisterPublisher(&publisher);
    return completed ? 0 : 1;
}
