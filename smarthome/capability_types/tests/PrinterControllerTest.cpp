// The printer capability: its texts and IPP maps (orientation numbers
// against libcups's own table), Print requests on a real bus (validated,
// then handed to the adapter), ReportState, the configuration in the
// object's properties republished once per change, and kept in
// CAP_PRINTER_CONTROLLER across a restart (sqlite3).
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/PairableDevice.h"
#include "traitkit/PrinterCapBkupRestore.h"
#include "traitkit/PrinterControllerCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;
using Printer = PrinterControllerCapability;
using File = Printer::File;
using Options = Printer::PrintOptions;
using Status = Printer::PrinterStatus;

// The device's label, which is also the ContainerLabel under which the configuration row is looked
// up in the database.
constexpr char LABEL[] = "printer";
// Both configurations are compact JSON with their keys in a fixed order, because the tests compare
// them as plain text with what jq prints plus a newline. A space added here would fail those
// comparisons although the JSON meant the same.
constexpr char CONFIGURATION[] = R"({"media":{"sizes":["iso_a4_210x297mm"]},"duplex":true})";
constexpr char OTHER_CONFIGURATION[] = R"({"media":{"sizes":["na_letter_8.5x11in"]},"duplex":false})";

// Moves the parsed value into a heap object of its own, since the instance takes its configuration
// by unique_ptr. The text has to parse, as the part is dereferenced unchecked. The text "null"
// gives a pointer to a JSON null, which is a different input from a null pointer.
std::unique_ptr<JsonValue> json(const std::string& text) {
    auto part = captest::jsonPart(text);
    return std::make_unique<JsonValue>(std::move(*part));
}

TEST(PrinterFormsTest, TextsOfEveryValueAndTheirUnrecognisedValues) {
    EXPECT_EQ(File::toCompressionMode("GZIP"), File::GZIP);
    // Texts are matched by case: lowercase "gzip" is the IPP keyword, which the IPP map accepts
    // further down, and not the capability's own text.
    EXPECT_EQ(File::toCompressionMode("gzip"), File::UNKNOWN);
    EXPECT_EQ(File::toString(File::COMPRESS), "COMPRESS");
    EXPECT_EQ(File::toString(File::UNKNOWN), "UNKNOWN");
    EXPECT_EQ(Options::toColorMode("GRAYSCALE"), Options::GRAYSCALE);
    // "UNKNOWN" is both the text printed for the unknown value and an input that reads back as it,
    // so this enum round trips even there.
    EXPECT_EQ(Options::toColorMode("UNKNOWN"), Options::UNKNOWN_COLOR_MODE);
    EXPECT_EQ(Options::toString(Options::UNKNOWN_COLOR_MODE), "UNKNOWN");
    EXPECT_EQ(Options::toLayout("REVERSE_LANDSCAPE"), Options::REVERSE_LANDSCAPE);
    EXPECT_EQ(Options::toLayout("landscape"), Options::UNKNOWN_LAYOUT);
    EXPECT_EQ(Options::toString(Options::REVERSE_PORTRAIT), "REVERSE_PORTRAIT");
    // A number outside the enum takes the fallback text instead of failing, so a bad cast still
    // prints something.
    EXPECT_EQ(Options::toString(static_cast<Options::Layout>(-1)), "UNKNOWN");
    EXPECT_EQ(Options::toDuplexMode("TWO_SIDED_SHORT_EDGE"), Options::TWO_SIDED_SHORT_EDGE);
    EXPECT_EQ(Options::toDuplexMode(""), Options::UNKNOWN_DUPLEX_MODE);
    EXPECT_EQ(Options::toString(Options::UNKNOWN_DUPLEX_MODE), "UNKNOWN");
    // The statuses are numbered 0 to 16 without a gap, and each one's text must read back as the
    // same number. Adding a status means raising this bound and the 17 below, which stands for the
    // first number past the end.
    for (int value = 0; value <= 16; ++value) {
        const auto status = static_cast<Status::Value>(value);
        EXPECT_EQ(Status::toPrinterStatus(Status::toString(status)), status) << value;
    }
    EXPECT_EQ(Status::toString(Status::UNREACHABLE_FILE_URL), "UNREACHABLE_FILE_URL");
    // One past the last status and one before the first: both ends of the range give "INVALID", a
    // different text from the "UNKNOWN" used by the print enums.
    EXPECT_EQ(Status::toString(static_cast<Status::Value>(17)), "INVALID");
    EXPECT_EQ(Status::toString(static_cast<Status::Value>(-1)), "INVALID");
    EXPECT_EQ(Status::toPrinterStatus("READY"), Status::READY);
    EXPECT_EQ(Status::toPrinterStatus("ready"), Status::UNKNOWN_STATUS);

    // Built from an empty JSON object, the capability still fills in its interface, version and
    // property flags. The supported list is empty because a printer publishes no state properties.
    const Printer printer(std::make_shared<JsonValue>(rapidjson::kObjectType));
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.properties]",
                          JSONUtil::getStringForJSON(*printer.property.getJsonObject())),
              R"(["Orlin.PrinterController","3",{"supported":[],"proactivelyReported":false,"retrievable":false,)"
              R"("nonControllable":false}])" "\n");
    // The common part is taken from CommonCapabilityProperties, so a change there does not break
    // this check; the printer's own additions, its name and its single Print request, are spelled
    // out.
    EXPECT_EQ(Printer::getSchema().getSOS(),
              "CAP_PRINTER_CONTROLLER" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.Print{}{}");
}

TEST(PrinterFormsTest, MapsGoBothWaysAndTheOrientationNumbersAreLibcupss) {
    // Walks the map that goes to IPP and looks up each keyword in the one that comes back. A
    // keyword missing there makes at() throw, which fails the test as well.
    for (const auto& entry : File::getCompressionModeEnumToIppAttrMap()) {
        EXPECT_EQ(File::getCompressionModesIppAttrToEnumMap().at(entry.second), entry.first);
    }
    EXPECT_EQ(File::getCompressionModesIppAttrToEnumMap().at("gzip"), File::GZIP);
    // The walk above cannot notice a surplus keyword in the reverse map, so its size is checked
    // separately.
    EXPECT_EQ(File::getCompressionModesIppAttrToEnumMap().size(), 4u);
    for (const auto& entry : Options::getDuplexModeEnumToIppAttrMap()) {
        EXPECT_EQ(Options::getDuplexModesIppAttrToEnumMap().at(entry.second), entry.first);
    }
    // Colour has no round trip to walk, because the two maps speak of different IPP attributes: a
    // job is sent "auto" or "monochrome", while the printer's colour support is read as the
    // boolean texts "true" and "false".
    EXPECT_STREQ(Options::getColorModeEnumToIppAttrMap().at(Options::COLOR), "auto");
    EXPECT_STREQ(Options::getColorModeEnumToIppAttrMap().at(Options::GRAYSCALE), "monochrome");
    EXPECT_EQ(Options::getColorModesIppAttrToEnumMap().at("true"), Options::COLOR);
    EXPECT_EQ(Options::getColorModesIppAttrToEnumMap().at("false"), Options::GRAYSCALE);

    // The number sent for a layout is the orientation whose registered name
    // reads back as the same layout.
    const auto numbers = Options::getLayoutEnumToIppAttrMap();
    const auto names = Options::getLayoutsIppAttrToEnumMap();
    ASSERT_EQ(numbers.size(), 4u);
    ASSERT_EQ(names.size(), 4u);
    for (const auto& entry : numbers) {
        // The name comes from libcups and not from the code under test, so two swapped numbers are
        // noticed. If LANDSCAPE is sent as 4, libcups names 4 "landscape", and that name must map
        // back to LANDSCAPE.
        const std::string name = ippEnumString("orientation-requested", entry.second);
        SCOPED_TRACE(name);
        // Checked first with an assertion, because at() on the next line would throw for a missing
        // name.
        ASSERT_EQ(names.count(name), 1u);
        EXPECT_EQ(names.at(name), entry.first);
        EXPECT_EQ(ippEnumValue("orientation-requested", name.c_str()), entry.second);
    }
}

// The adapter: journals each call ("print:url|format|GZIP|size|type|
// GRAYSCALE|LANDSCAPE|TWO_SIDED_LONG_EDGE", "reportState"), takes or
// refuses it, answers from a thread of its own.
class PrintAdapter : public IPrinterControllerCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // The return value tells the capability whether the adapter took the request. The call is
    // journalled either way, so a refused request still counts in the journal.
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        keep(context, "reportState");
        return accept;
    }
    // Only media may be null, and then it is journalled as "nomedia". The file and the options are
    // dereferenced unchecked, which relies on the capability refusing requests that lack either of
    // them.
    bool print(std::shared_ptr<CapActionContext> context, std::shared_ptr<File> file,
               std::shared_ptr<Printer::Media> media, std::shared_ptr<Options> options) override {
        std::string call = "print:" + file->getUrl() + "|" + file->getFormat() + "|" +
                           File::toString(file->getCompressionMode()) + "|";
        call += media ? media->getSize() + "|" + media->getType() : std::string("nomedia");
        call += "|" + Options::toString(options->getColorMode()) + "|" + Options::toString(options->getLayout()) + "|" +
                Options::toString(options->getDuplexMode());
        keep(context, call);
        return accept;
    }
    // Kept as a raw pointer without ownership: it is usable only while the registering object
    // lives, and a later registration replaces it.
    void registerPrinterControllerCapabilityCb(IPrinterControllerCapabilityCb* registered) override {
        callback = registered;
    }
    // Answers the latest journalled request. A callback must be registered and a call journalled
    // beforehand, so tests wait on the journal first. The context is copied under the lock, but
    // the verdict runs without it, so a request arriving meanwhile can still take the lock in
    // keep().
    void answer(const std::function<void(IPrinterControllerCapabilityCb&, std::shared_ptr<CapActionContext>)>& verdict) {
        std::shared_ptr<CapActionContext> context;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            context = mContext;
        }
        // The verdict runs on a thread that is neither the test's nor the looper's. Capturing by
        // reference is sound because join() keeps this frame alive until the thread has ended.
        std::thread([&] { verdict(*callback.load(), context); }).join();
    }

    // Atomic because the test changes it while a request may be handled on another thread.
    std::atomic<bool> accept{true};
    std::atomic<IPrinterControllerCapabilityCb*> callback{nullptr};
    captest::Journal calls;

private:
    // Stores the context before adding to the journal. Tests wait for the journal to grow and then
    // call answer(); in the opposite order, answer() could pick up the context of the previous
    // request.
    void keep(const std::shared_ptr<CapActionContext>& context, const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mContext = context;
        }
        calls.add(call);
    }
    std::mutex mMutex;
    std::shared_ptr<CapActionContext> mContext;
};

// Runs one printer instance on a test bus, with the adapter above behind it and a requester in
// front. Requests go from the requester over the bus to the instance and on to the adapter, and
// the test gives the adapter's verdict. SetUp builds the chain and TearDown takes it down from the
// requester inwards.
class PrinterTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        // Set before the instance is built from this device; table() reads the database file of
        // this same protocol.
        device_->setProtocol(Capability::PROT_WIFI);
        printer_ = std::make_shared<PrinterControllerCapabilityInstance>(owner_, device_, adapter_, looper_,
                                                                         json(CONFIGURATION));
        follow();
    }
    // Drains the looper while the instance still exists, then drops the requester before the
    // object it talks to, and leaves the base fixture's part for last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        printer_.reset();
        CapDatabaseTest::TearDown();
    }
    // A requester is bound to the address of one bus object, so this must be called again whenever
    // the instance has published a new one. The flush lets queued work finish before the address
    // is read.
    void follow() {
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, printer_->getObjectInstance()->getAddress());
    }
    std::string properties() const { return JSONUtil::getStringForJSON(asker_->proxy()->getProperties()); }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_WIFI"), sql); }

    // Members are destroyed in reverse order, so the requester and the instance go before the
    // adapter, the looper, the leaves and the bus that they use.
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<PrintAdapter> adapter_ = std::make_shared<PrintAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<PrinterControllerCapabilityInstance> printer_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(PrinterTest, PrintRequestsAreValidatedBeforeTheyReachTheAdapter) {
    const std::string file = R"("file":{"url":"https://example.test/a.pdf","format":"application/pdf","compressionMode":"GZIP"})";
    const std::string media = R"("media":{"size":"iso_a4_210x297mm","type":"stationery"})";
    const std::string options = R"("printOptions":{"colorMode":"GRAYSCALE","layout":"LANDSCAPE","duplexMode":"TWO_SIDED_LONG_EDGE"})";
    struct Case {
        std::string data;
        const char* call;  // nullptr: refused
    };
    // The first three rows are accepted. Media may be missing, or be an empty object, which
    // arrives with empty size and type and so gives "NONE|||COLOR". An unrecognised layout passes
    // as UNKNOWN, whereas an unrecognised compression, colour or duplex mode refuses the request.
    // So does a missing, empty or non-string url, a missing format, and a missing file or
    // printOptions.
    const std::vector<Case> cases = {
        {"{" + file + "," + media + "," + options + "}",
         "print:https://example.test/a.pdf|application/pdf|GZIP|iso_a4_210x297mm|stationery|GRAYSCALE|LANDSCAPE|"
         "TWO_SIDED_LONG_EDGE"},
        {"{" + file + "," + options + "}",
         "print:https://example.test/a.pdf|application/pdf|GZIP|nomedia|GRAYSCALE|LANDSCAPE|TWO_SIDED_LONG_EDGE"},
        {R"({"file":{"url":"u","format":"f","compressionMode":"NONE"},"media":{},)"
         R"("printOptions":{"colorMode":"COLOR","layout":"SIDEWAYS","duplexMode":"ONE_SIDED"}})",
         "print:u|f|NONE|||COLOR|UNKNOWN|ONE_SIDED"},
        {R"({"file":{"url":"u","format":"f","compressionMode":"gzip"},)" + options + "}", nullptr},
        {R"({"file":{"url":"u","format":"f"},)" + options + "}", nullptr},
        {R"({"file":{"url":"u","compressionMode":"GZIP"},)" + options + "}", nullptr},
        {R"({"file":{"url":"","format":"f","compressionMode":"GZIP"},)" + options + "}", nullptr},
        {R"({"file":{"url":7,"format":"f","compressionMode":"GZIP"},)" + options + "}", nullptr},
        {"{" + file + R"(,"printOptions":{"colorMode":"SEPIA","layout":"PORTRAIT","duplexMode":"ONE_SIDED"}})", nullptr},
        {"{" + file + R"(,"printOptions":{"colorMode":"COLOR","layout":"PORTRAIT","duplexMode":""}})", nullptr},
        {"{" + media + "," + options + "}", nullptr},
        {"{" + file + "," + media + "}", nullptr},
        {R"({"file":"https://example.test/a.pdf",)" + options + "}", nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data);
        // The journal grows over the whole table, so each row is judged by its growth from here
        // and not by an absolute size.
        const size_t before = adapter_->calls.size();
        const auto answers = asker_->send("Print", test.data);
        if (test.call == nullptr) {
            ASSERT_TRUE(answers->waitForSize(1));
            // The refusal has the same text whichever part was wrong; a client cannot tell from it
            // which field to correct.
            EXPECT_EQ(answers->entries()[0], "reject INVALID_VALUE|reason=ParameterMissing,request=Print");
            EXPECT_EQ(adapter_->calls.size(), before);
            continue;
        }
        ASSERT_TRUE(adapter_->calls.waitForSize(before + 1));
        EXPECT_EQ(adapter_->calls.last(), test.call);
        // The value 42 given with the success does not show up in the reply: a Print resolves to
        // an empty object.
        adapter_->answer([](IPrinterControllerCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
            callback.onActionSuccess(context, 42);
        });
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "resolve {}");
    }
    // Print is a known action, so refusing its payload leaves this metric at zero. The metric
    // counts unknown action names, as CancelJob shows in the next test.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_Print"), 0);

    // Started only now, so the messages found below come from the bare request and not from the
    // table.
    LogCapture capture;
    // The file lacks its url while media and options are missing altogether. All of it is logged,
    // so reading goes on after the first missing part. A missing media object is logged even
    // though it does not refuse a request by itself.
    const auto bare = asker_->send("Print", R"({"file":{}})");
    ASSERT_TRUE(bare->waitForSize(1));
    EXPECT_TRUE(capture.contains("getJsonStringValue:Null or non-string value for key: url"));
    EXPECT_TRUE(capture.contains("onRequest:ACTION=Print,event=NoMediaObject"));
    EXPECT_TRUE(capture.contains("onRequest:ACTION=Print,event=NoPrintOptions"));
}

TEST_F(PrinterTest, ReportStateFailuresAndOtherNamesAreAnswered) {
    const auto reported = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    EXPECT_EQ(adapter_->calls.last(), "reportState");
    adapter_->answer([](IPrinterControllerCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionSuccess(context, 0);
    });
    ASSERT_TRUE(reported->waitForSize(1));
    EXPECT_EQ(reported->entries()[0], "resolve {}");

    const std::string job = R"({"file":{"url":"u","format":"f","compressionMode":"DEFLATE"},)"
                            R"("printOptions":{"colorMode":"COLOR","layout":"PORTRAIT","duplexMode":"ONE_SIDED"}})";
    const auto failed = asker_->send("Print", job);
    ASSERT_TRUE(adapter_->calls.waitForSize(2));
    adapter_->answer([](IPrinterControllerCapabilityCb& callback, std::shared_ptr<CapActionContext> context) {
        callback.onActionFailure(context, Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
    });
    ASSERT_TRUE(failed->waitForSize(1));
    // Only the start of the reply is compared, which leaves the wording after the bar open.
    EXPECT_EQ(failed->entries()[0].rfind("reject ENDPOINT_UNREACHABLE|", 0), 0u) << failed->entries()[0];

    // From here the adapter returns false. No verdict is given for this request: the refusal
    // itself must produce the error reply.
    adapter_->accept = false;
    const auto refused = asker_->send("Print", job);
    ASSERT_TRUE(refused->waitForSize(1));
    EXPECT_EQ(refused->entries()[0], "reject INTERNAL_ERROR|UnableToServiceRequest,action=Print");
    // Flushed first, so that cleaning up after the last reply has finished. By now one request has
    // succeeded, one has failed and one was refused, and none of them may remain pending.
    looper_->flush();
    EXPECT_TRUE(printer_->getPendingActions().empty());

    const auto other = asker_->send("CancelJob");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=CancelJob");
    // The metric's name ends in the unknown action's name, so each such name is counted on its
    // own.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_CancelJob"), 1);
    EXPECT_EQ(captest::jq(".", asker_->proxy()->getState().toString()), "{}\n");

    LogCapture capture;
    // A verdict without a context belongs to no request. Both callbacks must log and drop it,
    // hence the count of two.
    printer_->onActionSuccess(nullptr, 0);
    printer_->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

TEST_F(PrinterTest, ANewConfigurationIsRepublishedOnceAndComesBackAfterARestart) {
    EXPECT_EQ(captest::jq(".metadata.configuration", properties()), std::string(CONFIGURATION) + "\n");

    // The same configuration, nothing, {} or null: no new object.
    for (const char* same : {CONFIGURATION, "{}", "null"}) {
        SCOPED_TRACE(same);
        printer_->checkAndUpdateConfiguration(json(same));
        EXPECT_FALSE(printer_->haveCapPropsChanged());
    }
    // A null pointer is handled apart from the JSON null in the loop above, and must be ignored as
    // well.
    printer_->checkAndUpdateConfiguration(nullptr);
    // Both the looper and the requester's side have to come to rest before counting closes, or one
    // still on its way would be missed and the check would pass wrongly.
    looper_->flush();
    asker_->settle();
    EXPECT_EQ(asker_->closes->size(), 0u);

    printer_->checkAndUpdateConfiguration(json(OTHER_CONFIGURATION));
    EXPECT_TRUE(printer_->haveCapPropsChanged());
    // Changing the configuration replaces the published object: the requester sees the old one
    // close. The close arrives over the bus, so it is waited for.
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    const auto first = printer_->getObjectInstance();
    // Repeating the configuration just applied must clear the changed flag and keep the very same
    // object, so the comparison runs against the new configuration and not the one given at
    // construction.
    printer_->checkAndUpdateConfiguration(json(OTHER_CONFIGURATION));
    EXPECT_FALSE(printer_->haveCapPropsChanged());
    EXPECT_EQ(printer_->getObjectInstance(), first);
    // The old requester still points at the closed object.
    follow();
    EXPECT_EQ(captest::jq(".metadata.configuration", properties()), std::string(OTHER_CONFIGURATION) + "\n");
    EXPECT_EQ(captest::jq(".", table("SELECT configuration FROM CAP_PRINTER_CONTROLLER WHERE ContainerLabel='printer';")),
              std::string(OTHER_CONFIGURATION) + "\n");

    // The new object takes requests as the old one did.
    const auto reported = asker_->send("ReportState");
    // The adapter has received nothing earlier in this test, so a single entry proves that the
    // request came through the new object.
    ASSERT_TRUE(adapter_->calls.waitForSize(1));

    // Restored: the stored configuration, whatever the adapter had.
    asker_.reset();
    printer_.reset();
    looper_ = std::make_shared<Looper>();
    CapabilityInstanceDbHelper::resetForTesting();
    printer_ = std::make_shared<PrinterControllerCapabilityInstance>(owner_, device_, adapter_, looper_);
    follow();
    EXPECT_EQ(printer_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(captest::jq(".metadata.configuration", properties()), std::string(OTHER_CONFIGURATION) + "\n");

    // Nothing stored: an empty configuration.
    LogCapture capture;
    // A device with another label has no row of its own, although the printer's row is in the same
    // database.
    auto other = std::make_shared<PairableDevice>("other");
    other->setProtocol(Capability::PROT_WIFI);
    PrinterControllerCapabilityInstance fresh(owner_, other, adapter_, looper_);
    looper_->flush();
    EXPECT_TRUE(capture.contains("getBackedUpProperty:event=noPropertyInformationFound,action=useDefaultProperty"));
    EXPECT_EQ(JSONUtil::getStringForJSON(*fresh.getCapability()->property.getCommonProperties()->getConfiguration()),
              "{}");
}

// Covers the two ways of having nothing to work on: a backup helper without a capability, whose
// four operations must all return false, and an instance without a bus leaf.
TEST_F(PrinterTest, WithoutACapabilityNothingIsStored) {
    LogCapture capture;
    PrinterCapBkupRestore unbound(Capability::PROT_WIFI, LABEL);
    EXPECT_FALSE(unbound.backupState());
    EXPECT_FALSE(unbound.restoreState());
    EXPECT_FALSE(unbound.restoreProperty());
    EXPECT_FALSE(unbound.backupProperty());
    EXPECT_TRUE(capture.contains("backupState:event=CannotBackupState,reason=mCapabilityIsNull"));
    EXPECT_TRUE(capture.contains("restoreState:event=CannotRestoreState,reason=mCapabilityIsNull"));
    EXPECT_TRUE(capture.contains("restoreProperty:event=cannotRestoreProperty,reason=capabilityNull"));

    // Without a leaf there is no bus to publish on, so a changed configuration is logged and the
    // call returns early.
    PrinterControllerCapabilityInstance bare(nullptr, device_, adapter_, looper_, json(CONFIGURATION));
    bare.checkAndUpdateConfiguration(json(OTHER_CONFIGURATION));
    EXPECT_TRUE(capture.contains("checkAndUpdateConfiguration:reason=NullLeaf, action=return"));
}

}  // namespace
}  // namespace smarthome
