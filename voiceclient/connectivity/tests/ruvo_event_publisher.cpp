// Publishes one event from its own process, as a platform service would,
// and ends once the event manager has handed it out:
//   ruvo_event_publisher MODULE GROUP EVENT PAYLOAD
// PAYLOAD is text, "u32:N" for N as one 32-bit little-endian word, or
// "hex:..." for the bytes the hexadecimal digits spell.
#include <ujo_eventmgr.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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
    uint8_t word[4];
    const void* data = argv[4];
    uint32_t size = uint32_t(std::strlen(argv[4]));
    std::vector<uint8_t> bytes;
    if (std::strncmp(argv[4], "hex:", 4) == 0) {
        const char* digits = argv[4] + 4;
        for (size_t i = 0; digits[i] && digits[i + 1]; i += 2) {
            const char pair[3] = {digits[i], digits[i + 1], 0};
            bytes.push_back(uint8_t(std::strtoul(pair, nullptr, 16)));
        }
        data = bytes.data();
        size = uint32_t(bytes.size());
    } else if (std::strncmp(argv[4], "u32:", 4) == 0) {
        const uint32_t value = uint32_t(std::strtoul(argv[4] + 4, nullptr, 10));
        for (int i = 0; i < 4; ++i) word[i] = uint8_t(value >> (8 * i));
        data = word;
        size = sizeof word;
    }
    if (ujoEventMgr_setPublishParams(data, size, &params) != 0) return 1;
    if (ujoEventMgr_publish(&publisher, uint8_t(std::atoi(argv[2])), uint32_t(std::atoi(argv[3])), &params) != 0)
        return 1;
    std::unique_lock<std::mutex> lock(g_mutex);
    const bool completed = g_done.wait_for(lock, kCompletionLimit, [] { return g_completed; });
    lock.unlock();
    ujoEventMgr_deregisterPublisher(&publisher);
    return completed ? 0 : 1;
}
