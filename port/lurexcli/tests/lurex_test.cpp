#include "ujo_lurex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/temp_root.h"

namespace {

struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> calls;
    std::thread::id thread;
};

int record(const char *text, const ujoLurex_inference_t *inference, void *context) {
    auto *seen = static_cast<Seen *>(context);
    std::string call = text ? std::string(text) : "-";
    if (inference)
        call += " " + std::to_string(inference->inferenceId) + "/" + std::to_string(inference->analysisType) + "/" +
                std::to_string(inference->errorCode);
    else
        call += " none";
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->calls.push_back(call);
    seen->thread = std::this_thread::get_id();
    seen->cv.notify_all();
    return 0;
}

std::vector<std::string> analyse(int32_t type) {
    Seen seen;
    EXPECT_EQ(ujoLurex_analyzeAsync(type, record, &seen), 0);
    ujoLurex_drain();
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    return seen.calls;
}

TEST(Lurex, EachAnalysisIsAnsweredOnceAsConfigured) {
    port::testing::TempRoot root("lurex");
    const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
        {"inference 16", {"- 16/4/0"}},
        {"inference 15 16", {"- 15/4/0", "- 16/4/0"}},
        {"error 7 analyser down", {"analyser down 0/4/7"}},
        {"error 7", {"analysis failed 0/4/7"}},
        {"none", {"- none"}},
        // Unreadable configurations answer with an error, never silence.
        {"inference 32", {"no diagnostics configured 0/4/1"}},
        {"inference 3 x", {"no diagnostics configured 0/4/1"}},
        {"error 0", {"no diagnostics configured 0/4/1"}},
        {"maybe", {"no diagnostics configured 0/4/1"}},
    };
    for (const auto &row : rows) {
        root.writeFile("/data/lurex/answer", row.first + "\n");
        EXPECT_EQ(analyse(4), row.second) << row.first;
    }
}

TEST(Lurex, WithoutConfigurationAnErrorAndANullCallbackRefused) {
    port::testing::TempRoot root("lurex");
    EXPECT_EQ(analyse(2), (std::vector<std::string>{"no diagnostics configured 0/2/1"}));
    EXPECT_EQ(ujoLurex_analyzeAsync(4, nullptr, nullptr), -1);
}

}  // namespace
