// The software-update capability: its vocabulary; its requests parsed from
// the bus and carried to each adapter operation with their arguments (the
// image opened from a device path under the test root); the state it
// publishes (jq and a JSON Schema); its row in "OtaCapability" as sqlite3
// reads it, restored after a restart with fresh update states.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/port_path.h"
#include "port/testing/log_capture.h"
#include "traitkit/OtaCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
using namespace std::chrono_literals;
namespace bus = pallox::outreach;
using Attributes = OtaCapability::UpdateAttributes;
using OtaState = OtaCapability::OtaState;

// The pinned clock's time in microseconds. It ends in 456 below the millisecond, so a published
// text or a state that keeps microseconds can be told from one cut to milliseconds.
constexpr int64_t NOW_MICROS = 1700000000123456;
constexpr char IMAGE_PATH[] = "/data/ota/image.bin";
// Shape of a published state. "additionalProperties": false on each object makes a new or renamed
// field fail here until the schema is changed with it, and the range 0 to 8 matches the nine
// states that OtaState::getSize() counts.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "otaStatePrevious", "updateAttributes", "packageName", "timeOfSample",
                 "uncertaintyInMilliseconds"],
    "properties": {"namespace": {"const": "Smarthome.Ota"}, "name": {"const": "otaState"},
      "value": {"type": "integer", "minimum": 0, "maximum": 8},
      "otaStatePrevious": {"type": "integer", "minimum": 0, "maximum": 8},
      "updateAttributes": {"type": "object", "additionalProperties": false,
        "required": ["vid", "pid", "ver", "hw_ver", "extra"],
        "properties": {"vid": {"type": "string"}, "pid": {"type": "string"}, "ver": {"type": "string"},
                       "hw_ver": {"type": "string"}, "extra": {"type": "string"}}},
      "packageName": {"type": "string"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Joins the five attributes with slashes so that one string compares them all: vid "1" with ver
// "2" gives "1//2//", and five empty fields give "////". The fallback text unknownValue is left
// out, so a test that cares about it has to look at it separately.
std::string text(const Attributes& a) {
    return a.vid + "/" + a.pid + "/" + a.ver + "/" + a.hw_ver + "/" + a.extra;
}

// An adapter's update side: records every call with its arguments (and the
// first bytes of an image it is handed) and keeps the last context.
class OtaAdapter : public IOtaCapabilityAction {
public:
    // This call and refresh() are not journaled, so the counts the tests wait for in calls cover
    // requested operations and nothing else.
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext> context) override { return record(context, "reportState"); }
    bool notifyUpdate(std::shared_ptr<CapActionContext> context, const std::string& imageId, const Attributes& update,
                      const Attributes& match) override {
        // The attributes to install come before the attributes to match. Each is a five-part text,
        // so swapped arguments would show up in the journal.
        return record(context, "notifyUpdate " + imageId + " " + text(update) + " " + text(match));
    }
    // The image is dereferenced without a check, so the caller has to pass an opened one. Reading
    // its first line proves that the stream is readable and still at its start.
    bool startDownload(std::shared_ptr<CapActionContext> context, const std::string& imageId, const Attributes& update,
                       const Attributes& match, Image image, int delay) override {
        return record(context, "startDownload " + imageId + " " + text(update) + " " + text(match) + " " +
                                   firstLine(*image) + " " + std::to_string(delay));
    }
    bool cancelUpdate(std::shared_ptr<CapActionContext> context, const std::string& imageId) override {
        return record(context, "cancelUpdate " + imageId);
    }
    bool resumeDownload(std::shared_ptr<CapActionContext> context, const std::string& imageId, const Attributes& update,
                        const Attributes& match, Image image, int delay) override {
        return record(context, "resumeDownload " + imageId + " " + text(update) + " " + text(match) + " " +
                                   firstLine(*image) + " " + std::to_string(delay));
    }
    bool pauseDownload(std::shared_ptr<CapActionContext> context, const std::string& imageId) override {
        return record(context, "pauseDownload " + imageId);
    }
    bool configUpdate(std::shared_ptr<CapActionContext> context, int delay) override {
        return record(context, "configUpdate " + std::to_string(delay));
    }
    // Keeps the pointer without owning it. Tests report states and successes through it, so it can
    // be used once an instance has registered and while that instance lives.
    void registerOtaCapabilityCallback(IOtaCapabilityCallback* registered) override { callback = registered; }

    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mContext;
    }

    std::atomic<bool> accept{true};
    std::atomic<IOtaCapabilityCallback*> callback{nullptr};
    captest::Journal calls;

private:
    // Takes the stream by reference and moves it past the first line end; for the image that
    // writeImage() makes, the result is "IMAGE-1".
    static std::string firstLine(std::ifstream& image) {
        std::string line;
        std::getline(image, line);
        return line;
    }
    // Stores the context before adding to the journal. A test that wakes from calls.waitForSize()
    // can then take lastContext() and get the context of the call it waited for; in the reverse
    // order it could get the one before.
    bool record(std::shared_ptr<CapActionContext> context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = std::move(context);
        }
        calls.add(call);
        // With accept set to false the call is still journaled, but the requester is answered with
        // INTERNAL_ERROR instead of waiting for a callback.
        return accept;
    }

    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

// Builds a state with an explicit sample time, counted in microseconds from the clock's epoch. The
// vid is fixed at "4660", ver is the caller's, and pid, hw_ver and extra stay empty, so text() of
// its attributes with ver "3.0" is "4660//3.0//".
OtaCapability::State stateOf(OtaState::State now, OtaState::State before, int64_t micros, const std::string& ver) {
    OtaCapability::State state;
    state.otaState = now;
    state.otaStatePrevious = before;
    state.timeOfSample = CapTimePoint(std::chrono::microseconds(micros));
    Attributes attributes;
    attributes.vid = "4660";
    attributes.ver = ver;
    state.setUpdateAttributes(attributes);
    return state;
}

TEST(OtaCapabilityFormsTest, StatesAttributesAndTexts) {
    // Must come before any state is built: a default state takes its sample time from this clock,
    // and the text expected further down contains exactly that time.
    const captest::PinnedCapClock time(NOW_MICROS);
    EXPECT_EQ(OtaState(OtaState::WAIT_FOR_MORE).toString(), "WAIT_FOR_MORE");
    // Nine is one past the last state, since the values run from 0 to 8. Such a value gets the
    // name UNKNOWN instead of failing.
    EXPECT_EQ(OtaState(static_cast<OtaState::State>(9)).toString(), "UNKNOWN");
    EXPECT_EQ(OtaState::getSize(), 9);

    Attributes fresh;
    // Reading a key outside the five yields the fallback text, "error" by default. Writing such a
    // key returns false and leaves the attributes equal to fresh ones.
    EXPECT_EQ(fresh.getAttribute("build"), "error");
    EXPECT_FALSE(fresh.setAttribute("build", "7"));
    EXPECT_TRUE(fresh == Attributes());
    Attributes otherFallback;
    otherFallback.unknownValue = "other";
    // The fallback text takes no part in equality, so two sets that differ in it alone count as
    // the same.
    EXPECT_TRUE(fresh == otherFallback);

    OtaCapability::State state;
    Attributes given;
    given.vid = "1";
    // The result tells whether anything changed: true for the first set, false for the same set
    // again, true once ver is different.
    EXPECT_TRUE(state.setUpdateAttributes(given));
    EXPECT_FALSE(state.setUpdateAttributes(given));
    given.ver = "2.0";
    given.unknownValue = "never copied";
    EXPECT_TRUE(state.setUpdateAttributes(given));
    // The five attributes are copied into the state, but the fallback text is not: the state keeps
    // its own "error".
    EXPECT_EQ(text(state.getUpdateAttributes()), "1//2.0//");
    EXPECT_EQ(state.getUpdateAttributes().unknownValue, "error");
    const auto blank = OtaCapability::State::getUpdateAttributesMap();
    EXPECT_EQ(blank.size(), 5u);
    // The map lists all keys even when nothing is set, each with an empty text, so a reader can
    // count on finding every key.
    for (const char* key : Attributes::kKeys) {
        EXPECT_EQ(blank.at(key), "");
    }

    OtaCapability::State later = state;
    // The sample time is part of equality, down to one microsecond. This is why a later sample
    // with otherwise equal values is published as a new state.
    later.timeOfSample += std::chrono::microseconds(1);
    EXPECT_FALSE(later == state);
    // This text says hwVer where the JSON and the table column say hw_ver, so code that searches
    // the log must use the other spelling.
    EXPECT_EQ(OtaCapability::State().toString(),
              "otaState=UNKNOWN,otaStatePrevious=UNKNOWN,updateAttributes={vid=,pid=,ver=,hwVer=,extra=},"
              "timeOfSample=1700000000123456");
    // Compared character by character, so adding, renaming or reordering a request or an argument
    // means changing this text too.
    EXPECT_EQ(OtaCapability::getSchema().getSOS(),
              "OtaCapability{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,"
              "#o.uncertaintyInMilliseconds:#n}]}#r.notifyUpdate{updateAttributes:{},matchAttributes:{},imageId:#s}{}"
              "#r.startDownload{updateAttributes:{},matchAttributes:{},imageId:#s,imageUri:#s,installDelay:#n}{}"
              "#r.resumeDownload{updateAttributes:{},matchAttributes:{},imageId:#s,imageUri:#s,installDelay:#n}{}"
              "#r.pauseDownload{imageId:#s}{}#r.configUpdate{installDelay:#n}{}#r.cancelUpdate{imageId:#s}{}"
              "#r.ReportState{}{}");
}

TEST(OtaRequestParseTest, ArgumentsAreReadByKindAndUnknownKeysDropped) {
    const CapSmartHomeLogger logger("OtaTest");
    // Turns JSON text into the dictionary a request would bring and hands it to the static parser,
    // so no instance, adapter or looper is needed. The result tests false when the name is not a
    // known request.
    const auto parse = [&](const std::string& name, const std::string& arguments) {
        const auto dictionary = bus::ObjectDictionary::fromSource(arguments, nullptr);
        EXPECT_TRUE(dictionary) << arguments;
        return OtaCapabilityInstance::parseRequest(name, *dictionary, nullptr, logger);
    };
    // A fraction, a number in quotes, 2^32 and a missing delay are all treated as no delay.
    // Cutting 4294967296 to 32 bits would give 0 as well, so the value alone proves little; the
    // NoInstallDelay log line shows that it was turned down.
    for (const char* delay : {R"("installDelay":1.5)", R"("installDelay":"30")", R"("installDelay":4294967296)", ""}) {
        SCOPED_TRACE(delay);
        LogCapture capture;
        // The comma is added just when there is a delay, which keeps the JSON valid: the last case
        // becomes {"imageId":"img","imageUri":"/x"}.
        const auto request = parse("startDownload", std::string(R"({"imageId":"img",)") + delay +
                                                        (delay[0] != '\0' ? "," : "") + R"("imageUri":"/x"})");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->installDelay, 0);
        EXPECT_TRUE(capture.contains("onRequest:ACTION=startDownload,event=NoInstallDelay"));
    }
    LogCapture capture;
    // Here "build" is an unknown key, and pid and imageId are numbers where texts are expected.
    // Each is dropped by itself: vid survives, imageId becomes empty with a log line, and the
    // request is still accepted.
    const auto notify = parse("notifyUpdate", R"({"updateAttributes":{"vid":"1","build":"7","pid":2},"imageId":5})");
    ASSERT_TRUE(notify);
    EXPECT_EQ(notify->name, "notifyUpdate");
    EXPECT_EQ(text(notify->updateAttributes), "1////");
    EXPECT_EQ(notify->imageId, "");
    // An unknown key and a value that is no text are dropped alike.
    EXPECT_EQ(capture.count("onRequest:reason=InvalidUpdateAttributesKey"), 2u);
    EXPECT_TRUE(capture.contains("onRequest:ACTION=notifyUpdate,event=NoImageId"));

    // A negative delay is a whole number that fits, so it passes through unchanged; the parser
    // checks the kind of value and not its sign. Bad keys in matchAttributes have a log reason of
    // their own, which keeps this count apart from the two above.
    const auto resume = parse("resumeDownload", R"({"imageId":"img","imageUri":"/u","installDelay":-3,)"
                                                R"("matchAttributes":{"hw_ver":"B","x":"y"}})");
    ASSERT_TRUE(resume);
    EXPECT_EQ(resume->name, "resumeDownload");
    EXPECT_EQ(resume->imageUri, "/u");
    EXPECT_EQ(resume->installDelay, -3);
    EXPECT_EQ(text(resume->matchAttributes), "///B/");
    EXPECT_EQ(capture.count("onRequest:reason=InvalidMatchAttributesKey"), 1u);
    // Names are matched with their case: "notifyupdate" is as unknown as "reboot".
    EXPECT_FALSE(parse("notifyupdate", "{}"));
    EXPECT_FALSE(parse("reboot", "{}"));
}

// Runs a real instance between two leaves of a test bus: requests go out from askerLeaf_, the
// instance works on looper_, and OtaAdapter stands at the far end. Each test calls make() itself,
// because some need an image on disk first or want to choose whether to restore.
class OtaCapabilityTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        // Set before make() builds the instance, because the protocol also names the database file
        // that table() opens.
        device_->setProtocol(Capability::PROT_MOCK);
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        // The requester goes before the instance whose address it holds, and both go before the
        // base class takes down the database.
        asker_.reset();
        ota_.reset();
        CapDatabaseTest::TearDown();
    }
    // The flush lets the looper finish what construction queued before the instance's address is
    // handed to a new requester. The asker_ of an earlier instance is replaced, since it points at
    // the old address.
    void make(bool restore = false) {
        ota_ = std::make_shared<OtaCapabilityInstance>(owner_, device_, restore, adapter_, looper_, "com.acme.fw");
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, ota_->getObjectInstance()->getAddress());
    }
    // Imitates a new process: requester, instance and looper are replaced and the database helper
    // is reset, while the device, the adapter and the clock stay. The order matters, as the old
    // instance has to be gone before its looper and the helper are.
    void restart() {
        asker_.reset();
        ota_.reset();
        looper_ = std::make_shared<Looper>(clock_);
        CapabilityInstanceDbHelper::resetForTesting();
        make(true);
    }
    void writeImage() {
        // The instance is given the device path, but the file has to exist at the place under the
        // test root that port::path() maps it to, so its folder is made first.
        const std::string host = port::path(IMAGE_PATH);
        ASSERT_EQ(system(("mkdir -p " + host.substr(0, host.rfind('/'))).c_str()), 0);
        // The temporary stream closes at the end of the statement, so the whole image is on disk
        // before a request can open it.
        std::ofstream(host) << "IMAGE-1\nrest\n";
    }
    // Reports a state as the adapter would and returns after the looper and the requester have
    // settled. Tests can therefore count updates right afterwards, including the cases where none
    // may arrive. Needs make() first, or there is no callback to call.
    void tell(const OtaCapability::State& state) {
        adapter_->callback.load()->onStateChange(state);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    // Reads the state through the requester's proxy, so it shows what the bus publishes;
    // getCapabilityState() is used where the instance's own copy matters.
    std::string state() const { return asker_->proxy()->getState().toString(); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    // Sample times come from this pinned clock and time-outs from clock_, so advancing clock_ past
    // a time-out leaves the time of a default state unchanged.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // Has to be declared before looper_, whose initializer uses it; members are initialized in the
    // order of declaration.
    std::shared_ptr<ManualLooperClock> clock_ = std::make_shared<ManualLooperClock>();
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(clock_);
    std::shared_ptr<OtaAdapter> adapter_ = std::make_shared<OtaAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>("bulb-8");
    std::shared_ptr<OtaCapabilityInstance> ota_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(OtaCapabilityTest, EachRequestReachesItsAdapterOperationWithItsArguments) {
    writeImage();
    make();
    const std::string image = std::string(R"("imageUri":")") + IMAGE_PATH + "\"";
    struct Case {
        const char* name;
        std::string arguments;
        const char* call;
    };
    // Arguments an operation has no use for are ignored: cancelUpdate drops its delay and
    // configUpdate its imageId. Missing ones become empty or zero, so resumeDownload without a
    // delay arrives with 0, and attributes left out arrive as "////".
    const std::vector<Case> cases = {
        {"notifyUpdate", R"({"imageId":"i1","updateAttributes":{"vid":"1","ver":"2"},"matchAttributes":{"pid":"3"}})",
         "notifyUpdate i1 1//2// /3///"},
        {"startDownload", R"({"imageId":"i2","installDelay":30,)" + image + "}", "startDownload i2 //// //// IMAGE-1 30"},
        {"resumeDownload", R"({"imageId":"i3",)" + image + R"(,"updateAttributes":{"extra":"e"}})",
         "resumeDownload i3 ////e //// IMAGE-1 0"},
        {"cancelUpdate", R"({"imageId":"i4","installDelay":9})", "cancelUpdate i4"},
        {"pauseDownload", R"({"imageId":"i5"})", "pauseDownload i5"},
        {"configUpdate", R"({"imageId":"i6","installDelay":120})", "configUpdate 120"},
        {"ReportState", R"({"imageId":"i7"})", "reportState"},
    };
    size_t calls = 0;
    int64_t micros = NOW_MICROS;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto answers = asker_->send(test.name, test.arguments);
        // Waiting for the adapter comes first because the success below needs the context of this
        // very request. The journal is shared by all cases, hence the running count.
        ASSERT_TRUE(adapter_->calls.waitForSize(++calls));
        EXPECT_EQ(adapter_->calls.last(), test.call);
        // The adapter's success answers with the state it reports.
        micros += 1000;
        // The request's name travels as the version and the sample time moves on by one
        // millisecond per case, so an answer left over from the case before would not match.
        adapter_->callback.load()->onActionSuccess(
            adapter_->lastContext(), stateOf(OtaState::DOWNLOAD_IN_PROGRESS, OtaState::NORMAL, micros, test.name));
        ASSERT_TRUE(answers->waitForSize(1));
        const std::string published = answers->entries()[0].substr(std::string("resolve ").size());
        EXPECT_TRUE(captest::matchesSchema(published, STATE_SCHEMA));
        // The numbers 3 and 1 are DOWNLOAD_IN_PROGRESS and NORMAL. The package name was not part
        // of the adapter's state; it comes from the instance's constructor.
        EXPECT_EQ(captest::jq(".properties[0] | [.value, .otaStatePrevious, .updateAttributes.ver, .packageName]",
                              published),
                  std::string(R"([3,1,")") + test.name + R"(","com.acme.fw"])" "\n");
    }
    // An unknown name is rejected without any word from the adapter, and a metric carrying the
    // name counts it.
    const auto unknown = asker_->send("reboot");
    ASSERT_TRUE(unknown->waitForSize(1));
    EXPECT_EQ(unknown->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=reboot");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_reboot"), 1);

    // A refusal by the adapter ends the request at once: no callback is made here and the clock is
    // not moved, yet the answer arrives.
    adapter_->accept = false;
    const auto refused = asker_->send("pauseDownload", R"({"imageId":"i8"})");
    ASSERT_TRUE(refused->waitForSize(1));
    EXPECT_EQ(refused->entries()[0], "reject INTERNAL_ERROR|UnableToServiceRequest,action=pauseDownload");
}

TEST_F(OtaCapabilityTest, AnUnreadableImageLeavesTheAdapterUncalledUntilTheTimeOut) {
    make();
    LogCapture capture;
    const auto answers = asker_->send("startDownload", R"({"imageId":"i","imageUri":"/data/ota/missing.bin"})");
    // Neither an adapter call nor an answer will come to wait for, so the log line marks the
    // moment the open failed. Flushing and settling after it give the two zero counts below their
    // meaning.
    ASSERT_TRUE(port::testing::eventually([&] { return capture.contains("event=FileNotFound,action=actionFailed"); }));
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(answers->size(), 0u);
    EXPECT_EQ(adapter_->calls.size(), 0u);
    // The failed open sends no answer of its own; the requester hears of it when the response
    // time-out passes, as ENDPOINT_UNREACHABLE.
    clock_->advance(std::chrono::milliseconds(CapabilityInstance::DEFAULT_RESPONSE_TIMEOUT_MSECS));
    ASSERT_TRUE(answers->waitForSize(1));
    EXPECT_EQ(answers->entries()[0], "reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=startDownload");
    EXPECT_EQ(adapter_->calls.size(), 0u);
}

TEST_F(OtaCapabilityTest, StatesArePublishedWhenTheyDifferAndCloseResetsThem) {
    make();
    EXPECT_TRUE(captest::matchesSchema(state(), STATE_SCHEMA));
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .otaStatePrevious, .updateAttributes]", state()),
              R"([0,0,{"vid":"","pid":"","ver":"","hw_ver":"","extra":""}])" "\n");
    const auto reported = stateOf(OtaState::DOWNLOAD_READY, OtaState::NORMAL, NOW_MICROS + 5000, "2.1");
    tell(reported);
    ASSERT_EQ(asker_->updates->size(), 1u);
    LogCapture capture;
    tell(reported);  // the same values and time
    EXPECT_EQ(asker_->updates->size(), 1u);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=ReturnNoStateUpdated"));
    // Just the sample time differs, by one millisecond, and that is enough for a second update.
    // The log shows it in microseconds: 1700000000123456 + 6000 = 1700000000129456.
    tell(stateOf(OtaState::DOWNLOAD_READY, OtaState::NORMAL, NOW_MICROS + 6000, "2.1"));  // a later sample
    EXPECT_EQ(asker_->updates->size(), 2u);
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=OtaState:{otaState=DOWNLOAD_READY,otaStatePrevious=NORMAL,"
                                 "updateAttributes={vid=4660,pid=,ver=2.1,hwVer=,extra=},timeOfSample=1700000000129456}"));
    // This differs from the current state in every value and in time, yet it is dropped: a default
    // state is taken as no state, so an adapter cannot clear the published state this way.
    tell(OtaCapability::State());  // a default state, sampled now
    EXPECT_EQ(asker_->updates->size(), 2u);
    EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=newStateNULL"));

    ota_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    const auto* closed = ota_->getCapabilityState();
    EXPECT_EQ(closed->otaState, OtaState::UNKNOWN);
    EXPECT_EQ(closed->otaStatePrevious, OtaState::UNKNOWN);
    EXPECT_EQ(text(closed->getUpdateAttributes()), "////");
    // Closing leaves the sample time at the epoch, unlike a default-built state, which would carry
    // the pinned time.
    EXPECT_EQ(closed->timeOfSample, CapTimePoint());
}

TEST_F(OtaCapabilityTest, TheRowKeepsTheAttributesAndComesBackWithFreshUpdateStates) {
    make();
    EXPECT_EQ(table("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE '%Ota%';"), "OtaCapability\n");
    // The row keeps milliseconds, so 1234567 microseconds are stored as 1234. The two update
    // states are absent from the columns read here because a restart does not bring them back.
    tell(stateOf(OtaState::COUNT_DOWN, OtaState::WAITING_TO_UPGRADE, 1234567, "3.0"));
    EXPECT_EQ(table("SELECT vid, pid, ver, hw_ver, extra, timeOfSample FROM OtaCapability WHERE ContainerLabel='bulb-8';"),
              "4660||3.0|||1234\n");
    restart();
    EXPECT_EQ(ota_->getRestoreStatus(), CapBkupRestore::kRestoredAll);  // its property operations are the base's
    const auto* restored = ota_->getCapabilityState();
    EXPECT_EQ(text(restored->getUpdateAttributes()), "4660//3.0//");
    // 1234 milliseconds come back as 1234000 microseconds; the last 567 were lost in the row, so a
    // restored state does not equal the one that was reported.
    EXPECT_EQ(restored->timeOfSample, CapTimePoint(std::chrono::microseconds(1234000)));
    EXPECT_EQ(restored->otaState, OtaState::UNKNOWN);  // the update states are a fresh state's
    EXPECT_EQ(restored->otaStatePrevious, OtaState::UNKNOWN);
    // The restored version is also visible on the bus, without the adapter having reported
    // anything since the restart.
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .updateAttributes.ver]", state()), R"([0,"3.0"])" "\n");

    // Without the restore flag the state is a default one.
    asker_.reset();
    ota_.reset();
    CapabilityInstanceDbHelper::resetForTesting();
    make(false);
    // The status tells a restore that was not asked for from one that ran, which the empty
    // attributes alone could not do.
    EXPECT_EQ(ota_->getRestoreStatus(), CapabilityInstance::kRestoreNotRun);
    EXPECT_EQ(text(ota_->getCapabilityState()->getUpdateAttributes()), "////");
}

}  // namespace
}  // namespace smarthome
