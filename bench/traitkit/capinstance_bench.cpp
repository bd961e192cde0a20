// Costs of a capability instance against the bare object bus (and, for the
// backup, SQLite's C API) doing the same work between the same two leaves.
//
//   request:  a "SetMode" request from the asker's leaf to a single-value
//             capability instance on the owner's leaf, whose adapter
//             acknowledges and answers at once, until the asker has the
//             answer (the state); beside a request to a bare object on the
//             owner's leaf whose handler resolves at once with the same
//             state.
//   pending:  the same with 1,000 requests held pending on each side (the
//             adapter keeps them; the bare handler defers them).
//   power:    a "TurnOn" request to a power controller instance that is
//             on, whose adapter acknowledges and answers at once (nothing
//             to publish or back up, as for the floor), beside the same
//             request to a bare object whose handler resolves at once with
//             the same power state.
//   report:   a state report from the adapter until the asker has the
//             update and the instance has backed the state up; beside a
//             bare update of the same state on the same object bus plus one
//             UPDATE of the same row through SQLite's C API.
//   temperature: the same for a temperature sensor's readings (each half a
//             degree or more from the last, so each is published and
//             stored), beside a bare update and one UPDATE of its value,
//             scale and time. Under a miss, the floor of an instance that
//             takes its readings on its looper is printed as the reason:
//             the same bare update and UPDATE posted to that looper's
//             thread, until the asker has the update and one flush is over
//             (measured in the same rounds).
// Both sides' answers, updates and rows are compared equal. Target: at most
// 1.5x each. Each figure is the median per operation over rounds that
// alternate the two sides (the side that goes first changing every round),
// on the monotonic clock: every operation crosses threads. The database
// lives on /dev/shm.
//
//   capinstance_bench [rounds, default 7]
#include <ftw.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/Looper.h"
#include "hearthbase/SQLite.h"
#include "palloxbus/Bridge.h"
#include "palloxbus/Connector.h"
#include "palloxbus/Leaf.h"
#include "palloxbus/ObjectInstance.h"
#include "palloxbus/ObjectProxy.h"
#include "traitkit/CapabilityInstanceDbHelper.h"
#include "traitkit/CapabilitySchemas.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/PowerControllerCapabilityInstance.h"
#include "traitkit/StatefulCapabilityInstance.h"
#include "traitkit/TemperatureSensorCapabilityInstance.h"

namespace {

using namespace pallox::outreach;
using smarthome::CapActionContext;
using smarthome::Capability;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 2000;
constexpr int kPending = 1000;
constexpr int kReports = 1000;
constexpr double kTarget = 1.5;
constexpr char kLabel[] = "bench-lamp";
constexpr char kTable[] = "CAP_MODE_CONTROLLER";
constexpr char kFloorTable[] = "CAP_MODE_CONTROLLER_FLOOR";
constexpr char kTemperatureTable[] = "CAP_TEMPERATURE_SENSOR";
constexpr char kTemperatureFloorTable[] = "CAP_TEMPERATURE_SENSOR_FLOOR";

// A set-up that did not work fails the benchmark at once.
[[noreturn]] void fail(const std::string& what) {
    bench::Report report;
    report.fail("capinstance_bench: " + what);
    exit(report.exitCode());
}

// Waits for a count to reach a value; keeps the last text it was given.
class Counter {
public:
    void add(const std::string& text) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mCount;
            mLast = text;
        }
        mChanged.notify_all();
    }
    void waitFor(long count) {
        std::unique_lock<std::mutex> lock(mMutex);
        if (!mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mCount >= count; })) {
            fail("nothing arrived in 30 s");
        }
    }
    long count() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }
    std::string last() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLast;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    long mCount = 0;
    std::string mLast;
};

class Answers : public api::IResponseHandler, public Counter {
public:
    void onResolve(const ObjectDictionary& result, TimePoint) override { add(result.toString()); }
    void onReject(const OutreachError& error, TimePoint) override { fail("rejected: " + error.getName()); }
};

// The requests held pending: whatever comes back is dropped.
class Silent : public api::IResponseHandler {
public:
    void onResolve(const ObjectDictionary&, TimePoint) override {}
    void onReject(const OutreachError&, TimePoint) override {}
};

class Updates : public api::IUpdateListener, public Counter {
public:
    void onUpdate(const ObjectDictionary& state, TimePoint, const smarthome::JsonValue&) override {
        add(state.toString());
    }
};

class Connected : public api::IEventListener, public Counter {
public:
    void onEvent(const std::string&, const ObjectDictionary&, TimePoint, const smarthome::JsonValue&) override {
        add("connected");
    }
};

// ---- the instance and its adapter ----

class IModeAction : public smarthome::IStatefulCapabilityAction<std::string> {
public:
    virtual bool set(std::shared_ptr<CapActionContext> context, std::string mode) = 0;
};

// Acknowledges and answers on the instance's looper, inside the call; or
// keeps the request pending.
class ImmediateAdapter : public IModeAction {
public:
    bool set(std::shared_ptr<CapActionContext> context, std::string mode) override {
        if (hold) {
            std::lock_guard<std::mutex> lock(mMutex);
            mHeld.push_back(std::move(context));
            return true;
        }
        context->ack(true, Capability::ACK_SRC_DEVICE);
        if (const auto callback = mCallback.lock()) {
            callback->onActionSuccess(context, mode);
        }
        return true;
    }
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerCapabilityCallback(std::weak_ptr<smarthome::IStatefulCapabilityCallback<std::string>> callback) override {
        mCallback = std::move(callback);
    }
    std::shared_ptr<smarthome::IStatefulCapabilityCallback<std::string>> callback() const { return mCallback.lock(); }
    size_t held() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeld.size();
    }
    void dropHeld() {
        std::lock_guard<std::mutex> lock(mMutex);
        mHeld.clear();
    }

    std::atomic<bool> hold{false};

private:
    std::mutex mMutex;
    std::vector<std::shared_ptr<CapActionContext>> mHeld;
    std::weak_ptr<smarthome::IStatefulCapabilityCallback<std::string>> mCallback;
};

class ModeInstance : public smarthome::StatefulCapabilityInstance<IModeAction, std::string> {
public:
    ModeInstance(std::shared_ptr<api::ILeaf> leaf, std::shared_ptr<IModeAction> action,
                 std::shared_ptr<smarthome::Looper> looper)
            : StatefulCapabilityInstance(
                  std::move(leaf), std::move(action),
                  smarthome::CapabilitySchemas::capInfo(smarthome::CapabilitySchemas::Instance::ModeController), kLabel,
                  Capability::PROT_MOCK, std::move(looper),
                  std::make_shared<smarthome::OrlinCapabilityCommonProperties>(
                      smarthome::OrlinCapabilityCommonProperties::TYPE_ORLIN_INTERFACE,
                      smarthome::OrlinCapabilityCommonProperties::ORLIN_MODE_CONTROLLER,
                      smarthome::OrlinCapabilityCommonProperties::ORLIN_VERSION_3,
                      smarthome::CommonCapabilityProperties::Names{"mode"}, true, true),
                  std::make_shared<smarthome::TemplateState<std::string>>("mode", "Off"), smarthome::RestoreState::DO_NOT_RESTORE,
                  "") {
        addTemplateAction<std::string>("SetMode", &IModeAction::set)->setParamName("mode");
    }
};

// Switches at once on the instance's looper: acknowledges and answers
// inside the call.
class ImmediatePower : public smarthome::IPowerControllerCapabilityAction {
public:
    bool turnOn(std::shared_ptr<CapActionContext> context) override { return answer(std::move(context), true); }
    bool turnOff(std::shared_ptr<CapActionContext> context) override { return answer(std::move(context), false); }
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerPowerControllerCapabilityCallback(smarthome::IPowerControllerCapabilityCb* callback) override {
        mCallback = callback;
    }

private:
    bool answer(std::shared_ptr<CapActionContext> context, bool on) {
        context->ack(true, Capability::ACK_SRC_DEVICE);
        if (auto* callback = mCallback.load()) {
            callback->onActionSuccess(context, smarthome::PowerControllerCapability::State(on));
        }
        return true;
    }
    std::atomic<smarthome::IPowerControllerCapabilityCb*> mCallback{nullptr};
};

// Keeps the instance's callback; readings are fed through it.
class TemperatureAdapter : public smarthome::ITemperatureSensorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerCapabilityCallback(
        std::weak_ptr<smarthome::IStatefulCapabilityCallback<smarthome::Temperature>> callback) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(callback);
    }
    std::shared_ptr<smarthome::IStatefulCapabilityCallback<smarthome::Temperature>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }

private:
    std::mutex mMutex;
    std::weak_ptr<smarthome::IStatefulCapabilityCallback<smarthome::Temperature>> mCallback;
};

// Two readings a degree apart, taken in turn.
smarthome::Temperature readingOf(int i) {
    return {i % 2 == 0 ? 21.0 : 22.0, smarthome::Temperature::CELSIUS};
}

// ---- the floor: a bare object on the same leaf ----

// Resolves at once with a given state, or defers and keeps the router.
class BareHandler : public IRequestHandler {
public:
    void onRequest(const std::string&, const ObjectDictionary&, TimePoint, const smarthome::JsonValue&,
                   std::shared_ptr<IResponseRouter> router) override {
        if (hold) {
            router->defer();
            std::lock_guard<std::mutex> lock(mMutex);
            mHeld.push_back(std::move(router));
            return;
        }
        std::shared_ptr<ObjectDictionary> state;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            state = mState;
        }
        router->resolve(*state);
    }
    void setState(std::shared_ptr<ObjectDictionary> state) {
        std::lock_guard<std::mutex> lock(mMutex);
        mState = std::move(state);
    }
    size_t held() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeld.size();
    }
    void releaseHeld() {
        std::vector<std::shared_ptr<IResponseRouter>> held;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            held.swap(mHeld);
        }
        for (const auto& router : held) {
            JsonValue metadata(rapidjson::kObjectType);
            router->reject(OutreachError("Released", "", metadata));
        }
    }

    std::atomic<bool> hold{false};

private:
    std::mutex mMutex;
    std::shared_ptr<ObjectDictionary> mState;
    std::vector<std::shared_ptr<IResponseRouter>> mHeld;
};

// ---- the bus ----

struct Bus {
    std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>("SmartHomeBridgeID");
    std::vector<std::unique_ptr<InProcessConnection>> connections;
    std::vector<std::shared_ptr<Connected>> connected;
    std::shared_ptr<Leaf> owner;  // after the lists join() fills
    std::shared_ptr<Leaf> asker;

    std::shared_ptr<Leaf> join(const std::string& name) {
        auto leaf = std::make_shared<Leaf>(name);
        connected.push_back(std::make_shared<Connected>());
        leaf->addEventListener("connected", connected.back());
        connections.push_back(std::make_unique<InProcessConnection>(leaf, bridge));
        connections.back()->connect();
        connected.back()->waitFor(1);
        return leaf;
    }
    Bus() : owner(join("Owner")), asker(join("Asker")) {}
    ~Bus() {
        connections.clear();
        owner->cleanup();
        asker->cleanup();
    }
    std::shared_ptr<ObjectProxy> follow(const std::string& address) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            auto proxy = asker->getProxy(address);
            const auto end = Clock::now() + std::chrono::seconds(5);
            while (proxy->isPending() && !proxy->isClosed() && Clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!proxy->isPending() && !proxy->isClosed()) {
                return proxy;
            }
        }
        fail("no proxy of " + address);
    }
};

std::unique_ptr<ObjectDictionary> parse(const std::string& text) {
    auto dictionary = ObjectDictionary::fromSource(text, nullptr);
    if (!dictionary) {
        fail("not a dictionary: " + text);
    }
    return dictionary;
}

// Sequential requests; microseconds per request; the last answer.
double timeRequests(const std::shared_ptr<ObjectProxy>& proxy, const std::string& mode, std::string& last) {
    const auto arguments = parse(R"({"mode":")" + mode + R"("})");
    const auto answers = std::make_shared<Answers>();
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        proxy->request("SetMode", *arguments, Clock::now(), Cause::NO_CAUSE, answers);
        answers->waitFor(i + 1);
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
    last = answers->last();
    return micros;
}

// Sequential TurnOn requests; microseconds per request; the last answer.
double timePower(const std::shared_ptr<ObjectProxy>& proxy, std::string& last) {
    const auto arguments = parse("{}");
    const auto answers = std::make_shared<Answers>();
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        proxy->request("TurnOn", *arguments, Clock::now(), Cause::NO_CAUSE, answers);
        answers->waitFor(i + 1);
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRequests;
    last = answers->last();
    return micros;
}

// Requests that stay pending; returns their (silent) handler.
std::shared_ptr<Silent> holdPending(const std::shared_ptr<ObjectProxy>& proxy, const std::function<size_t()>& held) {
    const auto arguments = parse(R"({"mode":"High"})");
    auto answers = std::make_shared<Silent>();
    for (int i = 0; i < kPending; ++i) {
        proxy->request("SetMode", *arguments, Clock::now(), Cause::NO_CAUSE, answers);
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (held() < static_cast<size_t>(kPending)) {
        if (Clock::now() > end) {
            fail("requests not held");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answers;
}

std::string modeOf(int i) {
    return i % 2 == 0 ? "Low" : "High";
}

class Row {
public:
    explicit Row(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            fail("cannot open " + path);
        }
        // The same wait for the other connection's lock as the library's own
        // connection: the instance's looper writes its backup while this one
        // may be reading or writing.
        sqlite3_busy_timeout(mDb, smarthome::kSQLiteBusyTimeoutMs);
    }
    ~Row() { sqlite3_close(mDb); }
    void exec(const std::string& sql) {
        if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            fail(sql + ": " + sqlite3_errmsg(mDb));
        }
    }
    // One UPDATE of the floor's row, as the backup writes its own.
    void update(const std::string& mode, long long millis) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("UPDATE ") + kFloorTable + " SET mode=?, timeOfSample=? WHERE ContainerLabel=?;";
        if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            fail(sqlite3_errmsg(mDb));
        }
        sqlite3_bind_text(statement, 1, mode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 2, millis);
        sqlite3_bind_text(statement, 3, kLabel, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            fail(sqlite3_errmsg(mDb));
        }
        sqlite3_finalize(statement);
    }
    // One UPDATE of the temperature floor's row, as the backup writes its own.
    void updateTemperature(const smarthome::Temperature& reading, long long millis) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql =
            std::string("UPDATE ") + kTemperatureFloorTable + " SET value=?, scale=?, timeOfSample=? WHERE ContainerLabel=?;";
        if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            fail(sqlite3_errmsg(mDb));
        }
        sqlite3_bind_text(statement, 1, std::to_string(reading.value).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, "CELSIUS", -1, SQLITE_STATIC);
        sqlite3_bind_int64(statement, 3, millis);
        sqlite3_bind_text(statement, 4, kLabel, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            fail(sqlite3_errmsg(mDb));
        }
        sqlite3_finalize(statement);
    }
    std::string readColumn(const char* table, const char* column) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("SELECT ") + column + " FROM " + table + " WHERE ContainerLabel=?;";
        sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, kLabel, -1, SQLITE_TRANSIENT);
        std::string text;
        if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return text;
    }
    std::string read(const char* table) {
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("SELECT mode FROM ") + table + " WHERE ContainerLabel=?;";
        sqlite3_prepare_v2(mDb, sql.c_str(), -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, kLabel, -1, SQLITE_TRANSIENT);
        std::string mode;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return mode;
    }

private:
    sqlite3* mDb = nullptr;
};

// Until a delivered report is also backed up: the delivery that sends the
// update posts the backup to the looper, so once the asker has the update
// a flush ends after the batch that holds the backup (at once when the
// looper is already done with it).
void backedUp(smarthome::Looper& looper) {
    looper.flush();
}

// One report, until `updates` has it, then until `settle` returns (the
// instance's backup; the floor's is over inside its report). The count is
// taken before the report: read after it, an update already delivered
// would be waited for again.
void reportOnce(const std::shared_ptr<Updates>& updates, const std::function<void()>& report,
                const std::function<void()>& settle = {}) {
    const long expected = updates->count() + 1;
    report();
    updates->waitFor(expected);
    if (settle) {
        settle();
    }
}

// kReports reports, each as reportOnce; microseconds per report.
double timeReports(const std::shared_ptr<Updates>& updates, const std::function<void(int)>& report,
                   const std::function<void()>& settle = {}) {
    const auto start = Clock::now();
    for (int i = 0; i < kReports; ++i) {
        reportOnce(updates, [&] { report(i); }, settle);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kReports;
}

// One round: both sides, the one that goes first changing every round (the
// rounds compare both sides' results after each, so they are run here
// rather than by bench::alternate).
void alternate(int round, const std::function<void()>& ours, const std::function<void()>& floor) {
    (round % 2 == 0 ? ours : floor)();
    (round % 2 == 0 ? floor : ours)();
}

// The same with a third side, which goes first, between or last in turn.
void alternate(int round, const std::function<void()>& ours, const std::function<void()>& floor,
               const std::function<void()>& third) {
    if (round % 3 == 0) {
        third();
    }
    alternate(round, [&] {
        ours();
        if (round % 3 == 1) {
            third();
        }
    }, floor);
    if (round % 3 == 2) {
        third();
    }
}

void compare(bench::Report& report, const std::string& what, const bench::Blocks& blocks) {
    const double ours = blocks.medianOurs(), floor = blocks.medianPeer();
    report.compare(what, ours, floor, "us", ours / floor, bench::atMost(kTarget));
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    char folderTemplate[] = "/dev/shm/capinstance_bench.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        fail("cannot make a folder on /dev/shm");
    }
    setenv("PORT_ROOT", folder, 1);
    mkdir((std::string(folder) + "/data").c_str(), 0755);
    // One time of sample for every state: both sides publish the same texts.
    smarthome::CapClock::setNowForTesting(
        [] { return smarthome::CapTimePoint(std::chrono::microseconds(1700000000123000)); });
    const auto database = smarthome::CapabilityInstanceDbHelper::getInstance(Capability::PROT_MOCK, true);
    if (!database) {
        fail("no capability database");
    }
    bench::Blocks request, pending, power, reportFigures, temperature;
    // The temperature reports' hand-off floor, per round.
    std::vector<double> temperatureHandOff;
    bool equal = true;
    // Which comparison found the sides apart (each said once).
    std::vector<std::string> differing;
    const auto agree = [&](const char* what, bool same) {
        if (!same && std::find(differing.begin(), differing.end(), what) == differing.end()) {
            differing.push_back(what);
            fprintf(stderr, "capinstance_bench: %s: the two sides' results differ\n", what);
        }
        equal = equal && same;
    };
    {
        Bus bus;
        // Time-outs never come: the looper's clock stands still.
        const auto clock = std::make_shared<smarthome::ManualLooperClock>();
        const auto looper = std::make_shared<smarthome::Looper>(clock);
        const auto adapter = std::make_shared<ImmediateAdapter>();
        auto instance = std::make_shared<ModeInstance>(bus.owner, adapter, looper);
        looper->flush();
        const auto instanceProxy = bus.follow(instance->getObjectInstance()->getAddress());
        const auto bare = std::make_shared<BareHandler>();
        bare->setState(instance->getState());
        const auto bareObject = bus.owner->createObjectInstance(instance->getSchema().getSOS(), instance->getProperties(),
                                                                *instance->getState(), Clock::now(), Cause::NO_CAUSE, bare);
        const auto bareProxy = bus.follow(bareObject->getAddress());
        const auto instanceUpdates = std::make_shared<Updates>();
        const auto bareUpdates = std::make_shared<Updates>();
        instanceProxy->addUpdateListener(instanceUpdates);
        bareProxy->addUpdateListener(bareUpdates);
        Row row(database->getPath());
        row.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kFloorTable +
                 " (ContainerLabel TEXT PRIMARY KEY, mode TEXT, timeOfSample TEXT);");
        row.exec(std::string("REPLACE INTO ") + kFloorTable + " VALUES('" + kLabel + "', 'Off', '0');");

        // One request of each sets the mode the rest keep.
        std::string oursLast, floorLast;
        timeRequests(instanceProxy, "High", oursLast);
        bare->setState(instance->getState());
        for (int round = 0; round < rounds; ++round) {
            alternate(
                round, [&] { request.ours.push_back(timeRequests(instanceProxy, "High", oursLast)); },
                [&] { request.peer.push_back(timeRequests(bareProxy, "High", floorLast)); });
            agree("request", oursLast == floorLast);
        }

        adapter->hold = true;
        bare->hold = true;
        const auto oursHeld = holdPending(instanceProxy, [&] { return adapter->held(); });
        const auto floorHeld = holdPending(bareProxy, [&] { return bare->held(); });
        adapter->hold = false;
        bare->hold = false;
        for (int round = 0; round < rounds; ++round) {
            alternate(
                round, [&] { pending.ours.push_back(timeRequests(instanceProxy, "High", oursLast)); },
                [&] { pending.peer.push_back(timeRequests(bareProxy, "High", floorLast)); });
            looper->flush();
            agree("pending", oursLast == floorLast && instance->getPendingActions().size() == kPending);
        }
        bare->releaseHeld();

        {
            // The power controller: both sides answer with the state ON.
            const auto powerAdapter = std::make_shared<ImmediatePower>();
            const auto device = std::make_shared<smarthome::PairableDevice>(std::string(kLabel) + "-power");
            device->setProtocol(Capability::PROT_MOCK);
            auto powerInstance = std::make_shared<smarthome::PowerControllerCapabilityInstance>(
                bus.owner, device, powerAdapter, smarthome::PowerControllerCapability::State::Attribute::values(), true,
                true, looper);
            looper->flush();
            const auto powerProxy = bus.follow(powerInstance->getObjectInstance()->getAddress());
            // One request switches it on; the rest find it on.
            std::string oursPower, floorPower;
            timePower(powerProxy, oursPower);
            looper->flush();
            const auto barePower = std::make_shared<BareHandler>();
            barePower->setState(powerInstance->getState());
            const auto barePowerObject =
                bus.owner->createObjectInstance(powerInstance->getSchema().getSOS(), powerInstance->getProperties(),
                                                *powerInstance->getState(), Clock::now(), Cause::NO_CAUSE, barePower);
            const auto barePowerProxy = bus.follow(barePowerObject->getAddress());
            for (int round = 0; round < rounds; ++round) {
                alternate(
                    round, [&] { power.ours.push_back(timePower(powerProxy, oursPower)); },
                    [&] { power.peer.push_back(timePower(barePowerProxy, floorPower)); });
                agree("power", oursPower == floorPower);
            }
            looper->flush();
            powerInstance.reset();
            barePowerObject->close(Clock::now(), Cause::NO_CAUSE);
        }

        const auto callback = adapter->callback();
        const std::vector<std::shared_ptr<ObjectDictionary>> states = [&] {
            std::vector<std::shared_ptr<ObjectDictionary>> built;
            for (const std::string& mode : {modeOf(0), modeOf(1)}) {
                reportOnce(instanceUpdates, [&] { callback->onStateChange(mode); }, [&] { backedUp(*looper); });
                built.push_back(instance->getState());
            }
            return built;
        }();
        for (int round = 0; round < rounds; ++round) {
            alternate(
                round,
                [&] {
                    reportFigures.ours.push_back(timeReports(
                        instanceUpdates, [&](int i) { callback->onStateChange(modeOf(i)); },
                        [&] { backedUp(*looper); }));
                },
                [&] {
                    reportFigures.peer.push_back(timeReports(bareUpdates, [&](int i) {
                        bareObject->update(*states[static_cast<size_t>(i % 2)], Clock::now(), Cause::NO_CAUSE);
                        row.update(modeOf(i), 1700000000000LL + i);
                    }));
                });
            // Both subscribers saw the same last state; both rows hold its mode.
            agree("report", instanceUpdates->last() == bareUpdates->last() && row.read(kTable) == row.read(kFloorTable));
        }
        {
            // The temperature sensor: readings fed to the instance beside
            // the same states updated on a bare object and its row.
            const auto sensorAdapter = std::make_shared<TemperatureAdapter>();
            auto sensor = std::make_shared<smarthome::TemperatureSensorCapabilityInstance>(
                bus.owner, sensorAdapter, kLabel, Capability::PROT_MOCK, looper,
                smarthome::Reporting::PROACTIVELY_REPORTED, smarthome::Retrievability::RETRIEVABLE,
                smarthome::RestoreState::DO_NOT_RESTORE);
            looper->flush();
            const auto sensorProxy = bus.follow(sensor->getObjectInstance()->getAddress());
            const auto sensorUpdates = std::make_shared<Updates>();
            sensorProxy->addUpdateListener(sensorUpdates);
            const auto reading = sensorAdapter->callback();
            if (!reading) {
                fail("the temperature sensor registered no callback");
            }
            std::vector<std::shared_ptr<ObjectDictionary>> readings;
            for (int i = 0; i < 2; ++i) {
                reportOnce(sensorUpdates, [&] { reading->onStateChange(readingOf(i)); }, [&] { backedUp(*looper); });
                readings.push_back(sensor->getState());
            }
            const auto bareSensor = bus.owner->createObjectInstance(
                sensor->getSchema().getSOS(), sensor->getProperties(), *readings[1], Clock::now(), Cause::NO_CAUSE,
                std::make_shared<BareHandler>());
            const auto bareSensorProxy = bus.follow(bareSensor->getAddress());
            const auto bareSensorUpdates = std::make_shared<Updates>();
            bareSensorProxy->addUpdateListener(bareSensorUpdates);
            row.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kTemperatureFloorTable +
                     " (ContainerLabel TEXT PRIMARY KEY, value TEXT, scale TEXT, timeOfSample INTEGER);");
            row.exec(std::string("REPLACE INTO ") + kTemperatureFloorTable + " VALUES('" + kLabel +
                     "', '22.000000', 'CELSIUS', 0);");
            // The floor's reading on the instance's looper: the peer's work,
            // handed to that thread and flushed as the instance's is.
            smarthome::Handler handOff(looper, [](std::unique_ptr<smarthome::Message>) {});
            const auto bareReading = [&](int i) {
                bareSensor->update(*readings[static_cast<size_t>(i % 2)], Clock::now(), Cause::NO_CAUSE);
                row.updateTemperature(readingOf(i), 1700000000123LL);
            };
            for (int round = 0; round < rounds; ++round) {
                std::string handOffLast;
                alternate(
                    round,
                    [&] {
                        temperature.ours.push_back(timeReports(
                            sensorUpdates, [&](int i) { reading->onStateChange(readingOf(i)); },
                            [&] { backedUp(*looper); }));
                    },
                    [&] { temperature.peer.push_back(timeReports(bareSensorUpdates, bareReading)); },
                    [&] {
                        temperatureHandOff.push_back(timeReports(
                            bareSensorUpdates, [&](int i) { handOff.post([&bareReading, i] { bareReading(i); }); },
                            [&] { backedUp(*looper); }));
                        handOffLast = bareSensorUpdates->last();
                    });
                agree("temperature",
                      sensorUpdates->last() == bareSensorUpdates->last() && handOffLast == bareSensorUpdates->last() &&
                          row.readColumn(kTemperatureTable, "value") ==
                              row.readColumn(kTemperatureFloorTable, "value") &&
                          row.readColumn(kTemperatureTable, "timeOfSample") ==
                              row.readColumn(kTemperatureFloorTable, "timeOfSample"));
            }
            looper->flush();
            sensor.reset();
            bareSensor->close(Clock::now(), Cause::NO_CAUSE);
        }

        adapter->dropHeld();
        instance.reset();
        bareObject->close(Clock::now(), Cause::NO_CAUSE);
    }
    bench::Report report;
    if (report.expect(equal, "capinstance_bench: the two sides' results differ")) {
        printf("capinstance_bench: %d sequential requests (alone, then beside %d pending), %d state reports; medians "
               "of %d rounds; results equal\n",
               kRequests, kPending, kReports, rounds);
        compare(report, "request: SetMode answered at once (a bare object's handler on the same bus as peer)",
                request);
        compare(report, "pending: the same beside 1,000 pending requests (the bare handler deferring as many as peer)",
                pending);
        compare(report, "power: TurnOn answered at once (a bare object's handler on the same bus as peer)",
                power);
        compare(report, "report: state report published and backed up (a bare update and one SQLite UPDATE as peer)",
                reportFigures);
        if (!report.compare(
                "temperature: sensor reading published and backed up (a bare update and one SQLite UPDATE as peer)",
                temperature.medianOurs(), temperature.medianPeer(), "us",
                temperature.medianOurs() / temperature.medianPeer(), bench::atMost(kTarget))) {
            // Only a floor that misses too explains the miss.
            const double handOff = bench::median(temperatureHandOff);
            const double peer = temperature.medianPeer();
            const bool outOfReach = !bench::atMost(kTarget).met(handOff / peer);
            report.reason(std::string(outOfReach ? "out of reach on this machine now: " : "NOT explained: ") +
                          "the instance takes each reading on its looper's thread: the peer's bare update and UPDATE "
                          "posted to that thread and flushed take " +
                          bench::number(handOff) + " us, " + bench::number(handOff / peer) +
                          "x the peer (ours is " + bench::number(temperature.medianOurs() / handOff) + "x it)");
        }
    }
    database->close();
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return report.exitCode();
}
