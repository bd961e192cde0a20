// The lock on a real bus: Lock, Unlock and ReportState through the adapter,
// the states it reports published as their texts (jq, a JSON Schema), its
// CAP_LOCK_CONTROLLER row as sqlite3 reads and writes it, restored after a
// restart, texts that are no lock state leaving the held one.
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "traitkit/LockControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
namespace bus = pallox::outreach;

// Repeated as 'door-lock' in the SQL below, so both must change together.
constexpr char LABEL[] = "door-lock";
constexpr int64_t NOW_MICROS = 1700000000123456;
// The pattern also admits INVALID_LOCK_STATE__ with a signed number, since states outside the enum
// are published too. There is no instance key, and one would be rejected.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.LockController"}, "name": {"const": "lockState"},
      "value": {"type": "string", "pattern": "^(UNKNOWN|UNLOCKED|LOCKING|LOCKED|UNLOCKING|INVALID_LOCK_STATE__-?[0-9]+)$"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Accepts what it is asked and keeps the latest context, leaving the test to decide when and how a
// request is answered. The lock's callback is held weakly, so a restart can really destroy the
// lock.
class LockAdapter : public ILockControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return keep(context, "reportState"); }
    bool lock(std::shared_ptr<CapActionContext> context) override { return keep(context, "lock"); }
    bool unlock(std::shared_ptr<CapActionContext> context) override { return keep(context, "unlock"); }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<LockState>> registered) override {
        std::lock_guard<std::mutex> guard(mMutex);
        mCallback = std::move(registered);
    }
    // Null before registration and after the lock has been destroyed, so callers need a live lock.
    std::shared_ptr<IStatefulCapabilityCallback<LockState>> callback() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCallback.lock();
    }
    // Each new request replaces the context, so a test must use it before sending another one.
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mLastContext;
    }
    captest::Journal calls;

private:
    // The context goes in before the journal entry: a test that has waited for the entry may then
    // rely on lastContext() belonging to that call. The mutex is released before the journal is
    // touched.
    bool keep(std::shared_ptr<CapActionContext> context, const std::string& call) {
        {
            std::lock_guard<std::mutex> guard(mMutex);
            mLastContext = std::move(context);
        }
        calls.add(call);
        return true;
    }
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<LockState>> mCallback;
    std::shared_ptr<CapActionContext> mLastContext;
};

// Writing accepts any number, reading just the five known words, so the two are not inverse for
// values such as 9 or -1.
TEST(LockStateTextsTest, WrittenAndReadWords) {
    struct Case {
        LockState state;
        const char* text;
    };
    for (const Case& test : {Case{LockState::UNKNOWN, "UNKNOWN"}, Case{LockState::UNLOCKED, "UNLOCKED"},
                             Case{LockState::LOCKING, "LOCKING"}, Case{LockState::LOCKED, "LOCKED"},
                             Case{LockState::UNLOCKING, "UNLOCKING"},
                             Case{static_cast<LockState>(9), "INVALID_LOCK_STATE__9"},
                             Case{static_cast<LockState>(-1), "INVALID_LOCK_STATE__-1"}}) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(toString(test.state), test.text);
        std::istringstream stream(test.text);
        // Starts as UNKNOWN so that a failed read can be told from a successful one by the value
        // as well as by the stream's state.
        LockState read = LockState::UNKNOWN;
        stream >> read;
        // The five named states are numbered 0 to 4; whatever lies outside is written with its
        // number but must fail to read.
        const bool known = static_cast<int32_t>(test.state) >= 0 && static_cast<int32_t>(test.state) <= 4;
        EXPECT_EQ(!stream.fail(), known);
        EXPECT_EQ(read, known ? test.state : LockState::UNKNOWN);
    }
    // Reading is case-sensitive. The variable starts as UNLOCKED here to show that a failed read
    // leaves it alone and does not reset it to UNKNOWN.
    std::istringstream lower("locked");
    LockState read = LockState::UNLOCKED;
    lower >> read;
    EXPECT_TRUE(lower.fail());
    EXPECT_EQ(read, LockState::UNLOCKED);
}

// Requests run from the asker over the bus to the adapter; states run back from the adapter's
// callback through the looper to the asker's proxy. published() shows that far end, held() the
// lock's own cached state, and table() the row on disk.
class LockControllerTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make(RestoreState::DO_NOT_RESTORE);
    }
    // Pending work runs while the lock still exists; the asker is released before the lock, and
    // the database last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        lock_.reset();
        CapDatabaseTest::TearDown();
    }
    // The first lock is built without restoring, the ones after a restart with it. The flush
    // completes construction before the asker takes the address.
    void make(RestoreState restore) {
        lock_ = std::make_shared<LockControllerCapabilityInstance>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_,
                                                                   Reporting::PROACTIVELY_REPORTED,
                                                                   Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, lock_->getObjectInstance()->getAddress());
    }
    // Nothing in memory may carry the state over: the lock goes first, then looper and database
    // helper are replaced, and the new lock reads the file.
    void restart() {
        asker_.reset();
        lock_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
    }
    // Flushed twice because the first round may queue further work; settle() then lets the update
    // arrive.
    void tell(LockState state) {
        adapter_->callback()->onStateChange(state);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    LockState held() const { return lock_->getCachedState()->getValue(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<LockAdapter> adapter_ = std::make_shared<LockAdapter>();
    std::shared_ptr<LockControllerCapabilityInstance> lock_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(LockControllerTest, RequestsReachTheAdapterAndOnlyReportsChangeTheState) {
    EXPECT_EQ(LockControllerCapabilityInstance::kSchemaStr,
              "CAP_LOCK_CONTROLLER" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.Lock{}{}#r.Unlock{}{}#r.ReportState{}{}");
    // Nothing has been reported yet, so the state is UNKNOWN.
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "UNKNOWN\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    const auto locking = asker_->send("Lock");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    EXPECT_EQ(adapter_->calls.last(), "lock");
    // Asking for a lock changes nothing by itself: the published state waits for the adapter's
    // word.
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "UNKNOWN\n");
    tell(LockState::LOCKING);
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "LOCKING\n");
    // One call does two things here: it answers the pending Lock request and reports LOCKED as the
    // new state. The context must still be the one from Lock, as Unlock has not been sent yet.
    adapter_->callback()->onActionSuccess(adapter_->lastContext(), LockState::LOCKED);
    ASSERT_TRUE(locking->waitForSize(1));
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "LOCKED\n");
    // LOCKED is already held, so reporting it again must not produce another update.
    const size_t updates = asker_->updates->size();
    tell(LockState::LOCKED);
    EXPECT_EQ(asker_->updates->size(), updates);

    const auto unlocking = asker_->send("Unlock");
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    EXPECT_EQ(adapter_->calls.last(), "unlock");
    // An unknown request is turned away while Unlock is still waiting for its answer, so a pending
    // action does not hold up the refusal.
    const auto other = asker_->send("Jam");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0].rfind("reject INVALID_DIRECTIVE|", 0), 0u) << other->entries()[0];

    // A state outside the enum is passed on, not dropped, with its number visible in the text.
    tell(static_cast<LockState>(9));
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "INVALID_LOCK_STATE__9\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
}

TEST_F(LockControllerTest, TheRowKeepsTheTextAndOtherTextsKeepTheHeldState) {
    // A small time makes the rounding plain: 1234567 microseconds are stored as 1234 milliseconds.
    time_.set(1234567);
    tell(LockState::LOCKED);
    EXPECT_EQ(table("SELECT lockState, timeOfSample FROM CAP_LOCK_CONTROLLER WHERE ContainerLabel='door-lock';"),
              "LOCKED|1234\n");
    restart();
    EXPECT_EQ(lock_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(held(), LockState::LOCKED);
    // Wrong case, an unknown word and an empty text are all unreadable. "Held" means what the new
    // lock starts with, so the result is UNKNOWN and not the LOCKED from before the restart.
    for (const char* stored : {"'locked'", "'JAMMED'", "''"}) {
        SCOPED_TRACE(stored);
        table(std::string("UPDATE CAP_LOCK_CONTROLLER SET lockState=") + stored + ", timeOfSample=777;");
        restart();
        EXPECT_EQ(held(), LockState::UNKNOWN);
        // State and time are restored independently: 777 milliseconds come back as 777000
        // microseconds even though the text beside them was rejected.
        EXPECT_EQ(std::static_pointer_cast<TemplateState<LockState>>(lock_->getCachedState())->getTimeOfSample(),
                  CapTimePoint(std::chrono::microseconds(777000)));
    }
    // A value outside the table is stored as its text and not read back.
    tell(static_cast<LockState>(9));
    // Storing uses the same writer as publishing, so the row holds a text that the reader does not
    // accept.
    EXPECT_EQ(table("SELECT lockState FROM CAP_LOCK_CONTROLLER;"), "INVALID_LOCK_STATE__9\n");
    restart();
    EXPECT_EQ(held(), LockState::UNKNOWN);
    // No readable time: the template keeps the held time (the epoch here).
    table("UPDATE CAP_LOCK_CONTROLLER SET lockState='LOCKED', timeOfSample='9223372036854775807';");
    restart();
    // The reverse of the case above: the text is readable, so LOCKED is restored, while the time,
    // which times 1000 would not fit into 64 bits, is left at the epoch.
    EXPECT_EQ(held(), LockState::LOCKED);
    EXPECT_EQ(std::static_pointer_cast<TemplateState<LockState>>(lock_->getCachedState())->getTimeOfSample(),
              CapTimePoint());
}

}  // namespace
}  // namespace smarthome
