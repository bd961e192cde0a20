/* The context manager: getContext to its requester's callback, with 1, 10
 * and 100 providers that answer at once (from inside provideState), one
 * request at a time. The floor does the hand-offs such a request needs
 * through the SDK's own Executor and MultiTimer: one timer submit, one
 * executor hand-off for the collection and one per provider's answer, the
 * caller waiting for the last, then the timer's cancel. Each answer's
 * hand-off copies the provider's state into a context that the last one
 * hands to the caller, as the manager's requester gets one: both sides
 * deliver the same context (its JSON compared equal) and count the states
 * and hand-offs they saw; the counts must agree. Rounds of
 * each side alternate, the side that goes first changing every round, and
 * each keeps its best. Target: the manager at most 2x the floor's time, at
 * every size. */
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "vantor/core/ContextManager.h"

using namespace orlinClientSDK;
using Clock = std::chrono::steady_clock;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

constexpr int kRequests = 2000;
constexpr int kRounds = 5;
constexpr double kTarget = 2.0;
constexpr std::chrono::seconds kTimeout{60};

// Waits for one outcome at a time.
class Latch {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
        m_open = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// The tag as the manager files it, under the default endpoint.
qvxCommon::qvx::CapabilityTag tagOf(int i, const std::string& endpointId) {
    return qvxCommon::qvx::CapabilityTag("Space" + std::to_string(i), "State", endpointId);
}

// Made once: the provider's own cost stays out of the figure.
const qvxCommon::qvx::CapabilityState& answerState() {
    static const qvxCommon::qvx::CapabilityState state{"{}"};
    return state;
}

class Requester : public sdk::ContextRequesterInterface {
public:
    void onContextAvailable(const std::string&, const qvxCommon::qvx::QVXContext& context,
                            sdk::ContextRequestToken) override {
        states += context.states().size();
        if (keepJson) json = context.toJson();
        latch.open();
    }
    bool keepJson = false;
    std::string json;
    void onContextFailure(sdk::ContextRequestError, sdk::ContextRequestToken) override {
        ++failures;
        latch.open();
    }
    Latch latch;
    size_t states = 0;
    size_t failures = 0;
};

class Provider : public sdk::StateProviderInterface {
public:
    Provider(contextManager::ContextManager* manager, size_t* answers) : m_manager(manager), m_answers(answers) {}
    void provideState(const qvxCommon::qvx::CapabilityTag& tag, sdk::ContextRequestToken token) override {
        ++*m_answers;
        m_manager->provideStateResponse(tag, answerState(), token);
    }

private:
    contextManager::ContextManager* m_manager;
    size_t* m_answers;
};

struct Result {
    double micros = 0;
    size_t count = 0;  // states seen (manager) or provider hand-offs (floor)
    std::string json;  // the last request's context
};

std::shared_ptr<qvxCommon::utils::DeviceInfo> deviceInfo() {
    static const auto info = std::shared_ptr<qvxCommon::utils::DeviceInfo>(qvxCommon::utils::DeviceInfo::create(
        "client", "product", "serial", "maker", "speaker", "Speaker", "SPEAKER", "", "key", "productKey"));
    return info;
}

Result runManager(int providers) {
    auto manager =
        contextManager::ContextManager::create(deviceInfo(), std::make_shared<qvxCommon::utils::timing::MultiTimer>());
    size_t answers = 0;
    for (int i = 0; i < providers; ++i) {
        manager->addStateProvider(tagOf(i, ""), std::make_shared<Provider>(manager.get(), &answers));
    }
    auto requester = std::make_shared<Requester>();
    const auto began = Clock::now();
    for (int n = 0; n < kRequests; ++n) {
        requester->keepJson = n == kRequests - 1;
        manager->getContext(requester, "", kTimeout);
        requester->latch.wait();
    }
    const auto elapsed = Clock::now() - began;
    Result result;
    result.micros = std::chrono::duration<double, std::micro>(elapsed).count() / kRequests;
    result.count = requester->failures == 0 && answers == requester->states ? requester->states : 0;
    result.json = requester->json;
    return result;
}

Result runFloor(int providers) {
    qvxCommon::utils::threading::Executor executor;
    qvxCommon::utils::timing::MultiTimer timer;
    Latch latch;
    size_t answers = 0;
    std::vector<qvxCommon::qvx::CapabilityTag> tags;
    for (int i = 0; i < providers; ++i) tags.push_back(tagOf(i, deviceInfo()->getDefaultEndpointId()));
    qvxCommon::qvx::QVXContext context;
    std::string json;
    const auto began = Clock::now();
    for (int n = 0; n < kRequests; ++n) {
        const auto token = timer.submitTask(kTimeout, [] {});
        const bool keep = n == kRequests - 1;
        executor.execute([&, providers, keep] {
            context = qvxCommon::qvx::QVXContext();
            // The collection step asks each provider; each answer is a
            // hand-off that files its state; the last delivers the context.
            for (int i = 0; i < providers; ++i) {
                executor.execute([&, i, providers, keep] {
                    ++answers;
                    context.addState(tags[i], qvxCommon::qvx::CapabilityState(answerState()));
                    if (i != providers - 1) return;
                    const qvxCommon::qvx::QVXContext delivered = std::move(context);
                    if (keep) json = delivered.toJson();
                    latch.open();
                });
            }
        });
        latch.wait();
        timer.cancelTask(token);
    }
    const auto elapsed = Clock::now() - began;
    Result result;
    result.micros = std::chrono::duration<double, std::micro>(elapsed).count() / kRequests;
    result.count = answers;
    result.json = json;
    return result;
}

}  // namespace

int main() {
    bench::Report report;
    printf("getContext with providers answering at once, %d requests a round, %d alternated rounds (best round)\n",
           kRequests, kRounds);
    for (int providers : {1, 10, 100}) {
        const size_t expected = static_cast<size_t>(providers) * kRequests;
        bool counted = true;
        bool same = true;
        std::string oursJson, floorJson;
        // A wrong count or a different context in any round fails the benchmark.
        const bench::Blocks blocks = bench::alternate(
            kRounds,
            [&] {
                const Result ours = runManager(providers);
                counted = counted && ours.count == expected;
                oursJson = ours.json;
                same = same && (floorJson.empty() || oursJson == floorJson);
                return ours.micros;
            },
            [&] {
                const Result floor = runFloor(providers);
                counted = counted && floor.count == expected;
                floorJson = floor.json;
                same = same && (oursJson.empty() || oursJson == floorJson);
                return floor.micros;
            });
        const std::string what = "getContext, " + std::to_string(providers) + " providers, vs executor hand-offs";
        if (!report.expect(counted, what + ": the states or hand-offs counted are not one per provider and request")) {
            continue;
        }
        if (!report.expect(same && !oursJson.empty(), what + ": the contexts delivered differ")) continue;
        const double ours = blocks.bestOurs(), floor = blocks.bestPeer();
        report.compare(what, ours, floor, "us", ours / floor, bench::atMost(kTarget));
    }
    return report.exitCode();
}
