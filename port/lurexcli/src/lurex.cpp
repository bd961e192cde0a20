#include "ujo_lurex.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/port_path.h"

namespace {

constexpr char ANSWER[] = "/data/lurex/answer";
constexpr uint32_t LAST_INFERENCE = 31;
constexpr int32_t NOT_CONFIGURED = 1;

std::mutex g_mutex;
std::condition_variable g_idle;
int g_running = 0;

struct Answer {
    std::vector<ujoLurex_inference_t> records;
    bool none = false;
    std::string text;
};

Answer configured(int32_t type) {
    Answer answer;
    std::ifstream in(port::path(ANSWER));
    std::string line;
    if (in && std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "none") {
            answer.none = true;
            return answer;
        }
        if (verb == "inference") {
            long id = 0;
            while (words >> id) {
                if (id < 0 || id > static_cast<long>(LAST_INFERENCE)) break;
                answer.records.push_back({static_cast<uint32_t>(id), type, 0});
            }
            if (!answer.records.empty() && words.eof()) return answer;
            answer.records.clear();
        } else if (verb == "error") {
            int32_t code = 0;
            if (words >> code && code != 0) {
                std::getline(words >> std::ws, answer.text);
                if (answer.text.empty()) answer.text = "analysis failed";
                answer.records.push_back({0, type, code});
                return answer;
            }
        }
    }
    answer.text = "no diagnostics configured";
    answer.records.push_back({0, type, NOT_CONFIGURED});
    return answer;
}

void answer(int32_t type, ujoLurex_callback_t callback, void *context) {
    const Answer result = configured(type);
    if (result.none) {
        callback(nullptr, nullptr, context);
    } else {
        for (const auto &record : result.records)
            callback(result.text.empty() ? nullptr : result.text.c_str(), &record, context);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_running == 0) g_idle.notify_all();
}

}  // namespace

extern "C" int ujoLurex_analyzeAsync(int32_t analysisType, ujoLurex_callback_t callback, void *context) {
    if (!callback) return -1;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_running;
    }
    std::thread(answer, analysisType, callback, context).detach();
    return 0;
}

extern "C" void ujoLurex_drain(void) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_idle.wait(lock, [] { return g_running == 0; });
}
