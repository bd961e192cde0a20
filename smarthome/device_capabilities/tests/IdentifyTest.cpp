// Identify: its schema text; the instance on a real bus with an adapter
// answering from its own thread: the duration's low 16 bits, durations
// refused on arrival, a refusing adapter, stop and report; the
// CAP_DEVICE_IDENTIFY row as sqlite3 reads it and its smart-cloud
// properties restored after a restart.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "traitkit/IdentifyCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Start, stop and report requests are sent over a bus to an adapter that answers each one it takes
// from a worker thread, with true for a start and false for the others. The instance answers the
// asker with its new state, which the tests check as JSON and as a database row. The fixture
// builds an unrestored instance for each test; the restart test drops it and builds another on the
// same file and label. Argument checks happen in the instance, so the adapter's journal shows what
// got past them.
constexpr int64_t NOW_MICROS = 1700000000123456;
// Unlike a free-form state, namespace and name are fixed here, the value must be a boolean, and
// the uncertainty is required and must be an integer.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
    "properties": {"namespace": {"const": "SmartCloud.DeviceIdentify"}, "name": {"const": "identifying"},
      "value": {"type": "boolean"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"type": "integer"}}}}}})";

// A device adapter's identify side: records calls; answers each taken
// request from a thread of its own with the value it then has.
class IdentifyAdapter : public IIdentifyCapabilityAction {
public:
    // A std::thread destroyed while still joinable ends the process, so each worker is joined
    // first. The workers use nothing of the adapter's, so the wait is just for their callbacks to
    // end.
    ~IdentifyAdapter() override {
        for (auto& worker : mWorkers) {
            worker.join();
        }
    }
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // The reported value is a fixed false, whatever was started before.
    bool reportState(std::shared_ptr<CapActionContext> context) override { return take("reportState", context, false); }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<bool>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // The parameter has 16 bits, so a longer duration is already cut down when it is recorded
    // here.
    bool startIdentify(std::shared_ptr<CapActionContext> context, uint16_t duration) override {
        return take("startIdentify " + std::to_string(duration), context, true);
    }
    bool stopIdentify(std::shared_ptr<CapActionContext> context) override {
        return take("stopIdentify", context, false);
    }

    std::atomic<bool> accept{true};
    captest::Journal calls;

private:
    // Shared path of the three requests. The call is journalled before accept is checked, so
    // refused calls are listed too; a taken one gets a worker that reports value. The worker may
    // run before or after this method returns, so the instance has to handle both orders.
    bool take(const std::string& call, std::shared_ptr<CapActionContext> context, bool value) {
        calls.add(call);
        if (!accept) {
            return false;
        }
        // Covers the read of mCallback and the growth of mWorkers. The worker doesn't take this
        // mutex, so it can't block on a caller still holding it.
        std::lock_guard<std::mutex> lock(mMutex);
        const auto callback = mCallback;
        // The worker gets its own copies of the weak callback, context and value. Once the
        // instance is gone the lock gives null and the answer is dropped; while it succeeds, the
        // instance stays alive for the call.
        mWorkers.emplace_back([callback, context, value] {
            if (const auto target = callback.lock()) {
                target->onActionSuccess(context, value);
            }
        });
        return true;
    }

    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<bool>> mCallback;
    std::vector<std::thread> mWorkers;
};

class IdentifyTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make(RestoreState::DO_NOT_RESTORE);
    }
    // Flush, then requester, then instance: the looper's queued work still finds the instance it
    // was posted for.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        identify_.reset();
        CapDatabaseTest::TearDown();
    }
    // Also serves as the second half of a restart, so leaf, adapter, label and looper are reused,
    // and the requester is made anew because the object's address belongs to the new instance.
    void make(RestoreState restore) {
        identify_ = std::make_shared<IdentifyCapabilityInstance>(owner_, adapter_, "bulb-2", Capability::PROT_MOCK,
                                                                 looper_, Reporting::PROACTIVELY_REPORTED,
                                                                 Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, identify_->getObjectInstance()->getAddress());
    }
    // A missing answer is recorded as a failure and returned as an empty string, so no entry is
    // read from an empty list. The answer may come before the looper has finished its other work;
    // flush before looking at the database.
    std::string answerTo(const std::string& name, const std::string& arguments = "{}") {
        const auto answers = asker_->send(name, arguments);
        EXPECT_TRUE(answers->waitForSize(1)) << name << arguments;
        return answers->size() == 0 ? "" : answers->entries()[0];
    }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    std::shared_ptr<IdentifyAdapter> adapter_ = std::make_shared<IdentifyAdapter>();
    std::shared_ptr<IdentifyCapabilityInstance> identify_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(IdentifyTest, TheSchemaAndCapabilityInformation) {
    EXPECT_EQ(IdentifyCapabilityInstance::kSchema.getSOS(),
              "CAP_DEVICE_IDENTIFY" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#b,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.StartIdentify{#o.duration:#n}{}#r.StopIdentify{}{}#r.ReportState{}{}");
    EXPECT_EQ(IdentifyCapabilityInstance::kCapInfo.className, "IdentifyCapabilityInstance");
    EXPECT_EQ(IdentifyCapabilityInstance::kCapInfo.nameSpace, "SmartCloud.DeviceIdentify");
    EXPECT_EQ(IdentifyCapabilityInstance::kCapInfo.name, Capability::Name::DeviceIdentifyCapability);
    // The instance must hand out the same schema text as the static one.
    EXPECT_EQ(identify_->getSchema().getSOS(), IdentifyCapabilityInstance::kSchema.getSOS());
}

TEST_F(IdentifyTest, StartTakesTheDurationsLowBitsAndBadDurationsAreRefused) {
    // 65541 is 65536 + 5, so its low 16 bits are 5, and that is what the adapter gets.
    const std::string started = answerTo("StartIdentify", R"({"duration":65541})");
    EXPECT_EQ(adapter_->calls.last(), "startIdentify 5");
    ASSERT_EQ(started.rfind("resolve ", 0), 0u) << started;
    // 8 is the length of "resolve " with its space; what follows is the JSON state.
    EXPECT_TRUE(captest::matchesSchema(started.substr(8), STATE_SCHEMA)) << started;
    EXPECT_EQ(captest::jq(".properties[0].value", started.substr(8)), "true\n");

    // A floating-point 5.0, a text, a missing member and a negative number are all refused.
    // Reduction to 16 bits doesn't apply to -1, which would otherwise pass as 65535.
    for (const char* arguments : {R"({"duration":5.0})", R"({"duration":"5"})", "{}", R"({"duration":-1})"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(answerTo("StartIdentify", arguments).rfind("reject INVALID_VALUE|", 0), 0u);
    }
    EXPECT_EQ(adapter_->calls.size(), 1u);  // refused before the adapter

    const std::string stopped = answerTo("StopIdentify");
    EXPECT_EQ(captest::jq(".properties[0].value", stopped.substr(8)), "false\n");
    // From here the adapter still records the call but returns false, which the instance reports
    // as INTERNAL_ERROR with the action's name.
    adapter_->accept = false;
    EXPECT_EQ(answerTo("StartIdentify", R"({"duration":10})"),
              "reject INTERNAL_ERROR|UnableToServiceRequest,action=StartIdentify");
    // The whole journal in order: the refused durations left no trace, and the start the adapter
    // turned down is there.
    EXPECT_EQ(adapter_->calls.entries(),
              (std::vector<std::string>{"startIdentify 5", "stopIdentify", "startIdentify 10"}));
}

TEST_F(IdentifyTest, TheRowKeepsTheStateAndTheSmartCloudPropertiesAcrossARestart) {
    answerTo("StartIdentify", R"({"duration":30})");
    // The answer has already come, but the row is read from outside by sqlite3, so the looper must
    // first finish its work on it.
    looper_->flush();
    // The true state is stored as 1, the supported property by its name, and the two reporting
    // flags as 1 each, next to the state in the same row.
    EXPECT_EQ(table("SELECT identifying, supported, proactivelyReported, retrievable FROM CAP_DEVICE_IDENTIFY "
                    "WHERE ContainerLabel='bulb-2';"),
              "1|identifying|1|1\n");
    // The old instance must be gone before the helper is reset and a new one restores from the
    // file, so that the values checked below can't come from the old cache.
    asker_.reset();
    identify_.reset();
    CapabilityInstanceDbHelper::resetForTesting();
    make(RestoreState::RESTORE);
    EXPECT_EQ(identify_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    // A new instance that had not read the row would lack the started state; the true here comes
    // from the stored 1.
    EXPECT_TRUE(identify_->getCachedState()->getValue());
    const auto& properties = identify_->getCapProperties();
    EXPECT_EQ(properties->getType(), "SmartCloudInterface");
    // jq reduces the metadata to the three members of interest, so other members may change
    // without upsetting this check.
    EXPECT_EQ(captest::jq(".metadata | [.interface, .version, .properties.supported]",
                          JSONUtil::getStringForJSON(*properties->getJsonObject())),
              R"(["SmartCloud.DeviceIdentify","1",[{"name":"identifying"}]])"
              "\n");
}

}  // namespace
}  // namespace smarthome
