// Costs of the object bus against a floor doing the same work bare.
//
//   request:  one request from a leaf to another leaf's object, resolved at
//             once, until the asker's handler has the answer.
//   fan-out:  one update of an object, until 16 subscriber leaves have it.
// The floor passes the same message texts along the same hops (asker,
// bridge, owner and back; bridge to 16 subscribers), each hop one hand-off
// through a plain mutex and condition-variable queue to another thread,
// which parses the text and writes it again with RapidJSON.
// Every answer and update must arrive with the values sent (a rejection or
// another value fails the benchmark), on the bus and along the floor. The
// side that goes first changes every round. Target: at most 2x the floor.
// Figures are medians over the same rounds.
//
//   palloxbus_bench [rounds, default 9]
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "palloxbus/Bridge.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"

using namespace pallox::outreach;

namespace {

using Clock = std::chrono::steady_clock;
// Calls per measurement: each measuring function divides its elapsed time by its count, so figures
// are mean microseconds per request or per update. One fan-out measurement makes 300 x 16 = 4800
// checked deliveries.
constexpr int kRequests = 2000;
constexpr int kUpdates = 300;
constexpr int kSubscribers = 16;

// ---- the floor ----

std::string reparse(const std::string& text) {
    // The whole message is parsed into a DOM and written out again, which is the per-hop text work
    // of the floor. Member order is kept and the layout is the writer's own, so results for the
    // same message can be compared byte for byte.
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

// One thread with a FIFO queue, standing for one participant in the floor. Tasks run one at a time
// in the order posted, and a post from any thread is one hand-off.
class Worker {
public:
    Worker() : mThread([this]() { run(); }) {}
    ~Worker() {
        // An empty function is the stop mark. It queues behind the tasks already posted, so those
        // still run before the thread ends and join() returns.
        post(nullptr);
        mThread.join();
    }
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mTasks.push_back(std::move(task));
        }
        mCondition.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                // The predicate covers both spurious wakeups and a task posted before the thread
                // began to wait, whose notification nobody would have heard.
                mCondition.wait(lock, [&]() { return !mTasks.empty(); });
                task = std::move(mTasks.front());
                mTasks.pop_front();
            }
            if (!task) return;
            // The task runs after the lock is released, so it can post to its own worker, as the
            // owner does in floorRequests(). With the non-recursive mutex still held, that post
            // would deadlock.
            task();
        }
    }
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::deque<std::function<void()>> mTasks;
    // Declared last because members are initialised in declaration order: the thread enters run()
    // at once and needs the mutex, condition and queue to exist already.
    std::thread mThread;
};

// Reusable countdown that lets the measuring thread wait for one exchange to finish. Arm it before
// starting the work, because arm() overwrites the count and would lose any down() that came
// earlier.
class Latch {
public:
    void arm(int count) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCount = count;
    }
    void down() {
        std::lock_guard<std::mutex> lock(mMutex);
        // Notifies only on the step to zero and while holding the mutex, so the waiter cannot
        // return and arm the latch again until the notification has been issued.
        if (--mCount == 0) mCondition.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mMutex);
        // Returns at once if the count has already run out, so answers that arrive before the wait
        // begins are not missed.
        mCondition.wait(lock, [&]() { return mCount <= 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mCount = 0;
};

// The nested "request", "response", "state" and "cause" values are JSON held inside strings.
// reparse() unescapes and escapes them again but does not parse them as objects.
const std::string kRequest =
        R"({"version":9,"action":"request","time":7,"requestId":"B:1request.2","address":"B:2:2","requestAction":"toggle","request":"{\"level\":3}","clientTime":7,"cause":"{}"})";
const std::string kResolve =
        R"({"version":9,"time":8,"action":"resolve","address":"B:2:2","requestId":"B:1request.2","response":"{\"done\":true}"})";
const std::string kUpdate =
        R"({"version":9,"action":"update","time":6,"address":"B:2:2","state":"{\"level\":5}","clientTime":6,"cause":"{}"})";

// Answers or updates that arrived with other values than those sent, on
// either side.
std::atomic<long> gWrong{0};

// Each request costs six hand-offs (asker, bridge, owner, owner again, bridge, asker) and six
// reparse() passes. Waiting on the latch keeps one request in flight, so this measures latency and
// not throughput.
double floorRequests() {
    // The reference goes through reparse() too, so the final comparison does not depend on how the
    // literal was laid out.
    const std::string expected = reparse(kResolve);
    Worker asker, bridge, owner;
    Latch done;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        done.arm(1);
        asker.post([&]() {
            std::string text = reparse(kRequest);
            // The text is captured by value because this task can run after the enclosing one has
            // returned and destroyed its locals. The workers, latch and expected text belong to
            // the function and can be captured by reference.
            bridge.post([&, text]() {
                std::string forwarded = reparse(text);
                owner.post([&, forwarded]() {
                    // The result is dropped: only the cost of the owner reading the request
                    // matters, since the answer is a fixed text.
                    reparse(forwarded);
                    std::string answer = reparse(kResolve);
                    owner.post([&, answer]() {
                        bridge.post([&, answer]() {
                            std::string back = reparse(answer);
                            asker.post([&, back]() {
                                if (reparse(back) != expected) ++gWrong;
                                done.down();
                            });
                        });
                    });
                });
            });
        });
        done.wait();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
}

// One update takes 1 + 1 + 16 = 18 hand-offs and as many reparse() passes. The result is time per
// update until the last subscriber has checked its copy, not time per delivery.
double floorFanOut() {
    const std::string expected = reparse(kUpdate);
    Worker owner, bridge;
    std::vector<std::unique_ptr<Worker>> subscribers;
    for (int i = 0; i < kSubscribers; ++i) subscribers.push_back(std::make_unique<Worker>());
    Latch done;
    const auto start = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        done.arm(kSubscribers);
        owner.post([&]() {
            std::string text = reparse(kUpdate);
            bridge.post([&, text]() {
                reparse(text);
                for (auto& subscriber : subscribers) {
                    subscriber->post([&, text]() {
                        if (reparse(text) != expected) ++gWrong;
                        done.down();
                    });
                }
            });
        });
        done.wait();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kUpdates;
}

// ---- the bus ----

struct Bus {
    // Builds one bridge with the given number of leaves, and returns only once each leaf reports
    // itself connected, so connection time stays out of the measurements.
    explicit Bus(int leaves) {
        for (int i = 0; i < leaves; ++i) {
            auto leaf = std::make_shared<Leaf>("Bench" + std::to_string(i));
            auto connection = std::make_unique<InProcessConnection>(leaf, bridge);
            connection->connect();
            nodes.emplace_back(leaf, std::move(connection));
        }
        for (auto& node : nodes) {
            while (!node.first->isConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Each connection is dropped before its leaf is cleaned up. The bridge is declared ahead of
    // the nodes, so this object's reference to it is released after theirs.
    ~Bus() {
        for (auto& node : nodes) {
            node.second.reset();
            node.first->cleanup();
        }
    }
    // Gets a proxy for the address on the given leaf and returns it once it is neither pending nor
    // closed. A proxy that ends up closed is discarded and a new one is requested.
    std::shared_ptr<ObjectProxy> follow(int node, const std::string& address) {
        for (;;) {
            std::shared_ptr<ObjectProxy> proxy;
            std::atomic<bool> got{false};
            // The lambda writes to this function's locals, so the function must not move on until
            // the flag is set. Setting the flag after the assignment also makes the proxy pointer
            // visible to this thread.
            nodes[node].first->executeOnLeaf([&]() {
                proxy = nodes[node].first->getProxy(address);
                got = true;
            });
            while (!got) std::this_thread::yield();
            while (proxy->isPending() && !proxy->isClosed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!proxy->isClosed()) return proxy;
        }
    }
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>("B");
    std::vector<std::pair<std::shared_ptr<Leaf>, std::unique_ptr<InProcessConnection>>> nodes;
};

// Answers whatever the action or arguments with {"done":true}, directly inside the callback, so no
// work by the handler adds to the round trip.
class Resolver : public IRequestHandler {
public:
    void onRequest(const std::string&, const ObjectDictionary&, TimePoint, const JsonValue&,
                   std::shared_ptr<IResponseRouter> router) override {
        ObjectDictionary result;
        result.getJSONValue().AddMember("done", true, result.getAllocator());
        router->resolve(result);
    }
};

// Checks what arrives on the bus and counts the latch down. A wrong value or a rejection also
// counts down, so the run goes on and main() reports the failure instead of wait() blocking.
class Answers : public api::IResponseHandler, public api::IUpdateListener {
public:
    Latch latch;
    void onResolve(const ObjectDictionary& result, TimePoint) override {
        const auto& value = result.getJSONValue();
        if (!value.IsObject() || !value.HasMember("done") || !value["done"].IsBool() || !value["done"].GetBool()) {
            ++gWrong;
        }
        latch.down();
    }
    void onReject(const OutreachError&, TimePoint) override {
        ++gWrong;
        latch.down();
    }
    void onUpdate(const ObjectDictionary& state, TimePoint, const JsonValue&) override {
        const auto& value = state.getJSONValue();
        // 5 is the level busFanOut() sends; the object starts at level 1, so a delivery of the old
        // state would be counted as wrong.
        if (!value.IsObject() || !value.HasMember("level") || !value["level"].IsInt() || value["level"].GetInt() != 5) {
            ++gWrong;
        }
        latch.down();
    }
};

double busRequests() {
    // Leaf 1 owns the object and leaf 0 asks. Creating the object and following it happen before
    // the clock starts, so only request round trips are timed.
    Bus bus(2);
    auto resolver = std::make_shared<Resolver>();
    auto state = ObjectDictionary::fromSource(R"({"level":1})", nullptr);
    auto instance = bus.nodes[1].first->createObjectInstance("lamp{level:#n}", JsonValue(rapidjson::kObjectType),
                                                             *state, Clock::now(), Cause::NO_CAUSE, resolver);
    auto proxy = bus.follow(0, instance->getAddress());
    auto answers = std::make_shared<Answers>();
    auto arguments = ObjectDictionary::fromSource(R"({"level":3})", nullptr);
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        answers->latch.arm(1);
        proxy->request("toggle", *arguments, Clock::now(), Cause::NO_CAUSE, answers);
        answers->latch.wait();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
}

double busFanOut() {
    // Leaf 0 owns the object and leaves 1 to 16 follow it, hence one leaf more than there are
    // subscribers.
    Bus bus(kSubscribers + 1);
    auto state = ObjectDictionary::fromSource(R"({"level":1})", nullptr);
    auto instance = bus.nodes[0].first->createObjectInstance("lamp{level:#n}", JsonValue(rapidjson::kObjectType),
                                                             *state, Clock::now(), Cause::NO_CAUSE,
                                                             std::weak_ptr<IRequestHandler>());
    // All the proxies share this one listener, so its latch is armed with the subscriber count and
    // opens after 16 callbacks.
    auto answers = std::make_shared<Answers>();
    std::vector<std::shared_ptr<ObjectProxy>> proxies;
    for (int i = 1; i <= kSubscribers; ++i) {
        proxies.push_back(bus.follow(i, instance->getAddress()));
        proxies.back()->addUpdateListener(answers);
    }
    auto next = ObjectDictionary::fromSource(R"({"level":5})", nullptr);
    const auto start = Clock::now();
    for (int i = 0; i < kUpdates; ++i) {
        answers->latch.arm(kSubscribers);
        instance->update(*next, Clock::now(), Cause::NO_CAUSE);
        answers->latch.wait();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kUpdates;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi() gives 0 for text that is not a number, and the lower bound turns that, or a negative
    // count, into one round so the medians have a value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    bench::Report report;
    std::vector<double> bus1, floor1, bus2, floor2;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            floor1.push_back(floorRequests());
            bus1.push_back(busRequests());
            floor2.push_back(floorFanOut());
            bus2.push_back(busFanOut());
        } else {
            bus1.push_back(busRequests());
            floor1.push_back(floorRequests());
            bus2.push_back(busFanOut());
            floor2.push_back(floorFanOut());
        }
    }
    // The counter runs over all rounds and both sides, so a single wrong answer withholds every
    // figure.
    if (!report.expect(gWrong == 0, std::to_string(gWrong.load()) +
                                        " answers or updates were rejected or carried other values than those sent")) {
        return report.exitCode();
    }
    const double request = bench::median(bus1), requestFloor = bench::median(floor1);
    const double fanOut = bench::median(bus2), fanOutFloor = bench::median(floor2);
    std::printf("medians of %d rounds\n", rounds);
    // The ratio is bus time over floor time: 90 us against 50 us would give 1.8 and meet the limit
    // of 2.
    report.compare("request round trip vs the same hops bare", request, requestFloor, "us", request / requestFloor,
                   bench::atMost(2));
    report.compare("update to " + std::to_string(kSubscribers) + " leaves vs the same hops bare", fanOut, fanOutFloor,
                   "us", fanOut / fanOutFloor, bench::atMost(2));
    return report.exitCode();
}
