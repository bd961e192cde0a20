// The curves file, the volumes file and the persistence queue.
#include "PropertyCopy.h"
#include "VolumeCurves.h"
#include "VolumesFile.h"
#include "WorkQueue.h"

#include "mipc.h"
#include "port/testing/deep_input.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using namespace audioctrl;
using port::testing::LogCapture;
using port::testing::TempRoot;

// Joins `count` consecutive integers with commas and puts no comma at either end, so steps(10, 31)
// gives "10,11,...,40". A count of 0 gives an empty string.
std::string steps(int first, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
    return text;
}

// Asks the external xmllint program for a second opinion on the document and takes exit status 0
// as well-formed. A missing xmllint also gives false. The path goes through the shell in single
// quotes, so it must not contain one itself.
bool xmllintAccepts(const std::string &file) {
    const std::string command = "xmllint --noout --nonet '" + file + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened reads as an empty string, just like an empty one.
std::string readAll(const std::string &file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class CurvesFile : public ::testing::Test {
protected:
    TempRoot root_{"sctl"};
    LogCapture log_;
};

// The value at device d, kind k, step s is 1000 * d + 100 * k + s. With s at most 30 and k at most
// 3 no two slots share a value: the last step of the bluetooth alarm curve is 2000 + 300 + 30 =
// 2330.
TEST_F(CurvesFile, FillsEachDeviceAndCurveInPlace) {
    // Every curve distinct, so a curve landing in the wrong slot shows.
    std::string xml = "<?xml version=\"1.0\"?>\n<volume_curves>\n";
    // The order of these names and of the kinds below is part of the check: d and k also index
    // curves.curves, so both lists must follow the reader's own index order.
    const char *devices[] = {"speaker", "lineout", "bluetooth"};
    const char *kinds[] = {"music", "tts", "voip", "alarm"};
    for (int d = 0; d < 3; ++d) {
        xml += std::string("  <") + devices[d] + ">\n";
        for (int k = 0; k < 4; ++k)
            xml += std::string("    <") + kinds[k] + " curve=\"" + steps(1000 * d + 100 * k, 31) + "\"/>\n";
        xml += std::string("  </") + devices[d] + ">\n";
    }
    xml += "</volume_curves>\n";
    const std::string file = root_.writeFile("/system/etc/VolumeCurves.xml", xml);
    // Checks the test's own input first, so that a failed read below points at the reader and not
    // at a badly built document.
    ASSERT_TRUE(xmllintAccepts(file));
    VolumeCurves curves;
    ASSERT_TRUE(ReadVolumeCurves(file, curves));
    for (int d = 0; d < 3; ++d)
        for (int k = 0; k < 4; ++k)
            for (int s = 0; s < kCurveSteps; ++s)
                ASSERT_EQ(1000 * d + 100 * k + s, curves.curves[d][k][s]) << d << " " << k << " " << s;
    EXPECT_TRUE(log_.contains("I AudioCtrl:Successfully read VolumeCurves from " + file + "::"));
}

// Covers three ways of leaving something out: a list shorter than the curve fills only its leading
// steps, an element without a curve attribute leaves its curve at zero, and so does a device that
// does not appear at all.
TEST_F(CurvesFile, MissingPartsStayZero) {
    const std::string xml =
        "<volume_curves><speaker><music curve=\"5,6,7\"/><tts/></speaker>"
        "<bluetooth><alarm curve=\"" + steps(10, 31) + "\"/></bluetooth></volume_curves>";
    const std::string file = root_.writeFile("/data/mixer_meta/VolumeCurves.xml", xml);
    ASSERT_TRUE(xmllintAccepts(file));
    VolumeCurves curves;
    ASSERT_TRUE(ReadVolumeCurves(file, curves));
    Curve music{};
    music[0] = 5, music[1] = 6, music[2] = 7;
    EXPECT_EQ(music, curves.curves[kDeviceSpeaker][kCurveMusic]);
    EXPECT_EQ(Curve{}, curves.curves[kDeviceSpeaker][kCurveTts]);
    EXPECT_EQ(Curve{}, curves.curves[kDeviceLineOut][kCurveMusic]);
    EXPECT_EQ(10, curves.curves[kDeviceBluetooth][kCurveAlarm][0]);
    // steps(10, 31) runs from 10 to 40, so index 30 holds 10 + 30 = 40.
    EXPECT_EQ(40, curves.curves[kDeviceBluetooth][kCurveAlarm][30]);
}

TEST_F(CurvesFile, BrokenFilesLeaveTheCurvesAsTheyWere) {
    // `line` is the log text the reader must write for the case, and `xmlValid` is what xmllint
    // should say of the same content. wrongRoot is well-formed XML that the reader still refuses.
    struct Case {
        const char *name;
        std::string content;
        const char *line;
        bool xmlValid;
    };
    const Case cases[] = {
        {"unclosed", "<volume_curves><speaker><music curve=\"1,2\"/></speaker>", "E AudioCtrl:configure:failedToOpen::",
         false},
        {"wrongRoot", "<curves><speaker><music curve=\"1,2\"/></speaker></curves>",
         "E AudioCtrl:configure:Failed to get root element:", true},
        {"empty", "", "E AudioCtrl:configure:failedToOpen::", false},
        {"deep", port::testing::nestedXml(100000, "volume_curves"), "E AudioCtrl:configure:failedToOpen::", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = root_.writeFile(std::string("/data/mixer_meta/") + c.name + ".xml", c.content);
        // The deep document is not shown to xmllint, so its xmlValid value is not used.
        if (std::string(c.name) != "deep") EXPECT_EQ(c.xmlValid, xmllintAccepts(file));
        VolumeCurves curves;
        // Marks the slot the documents would write to. Two of them carry "1,2" for the speaker's
        // music curve, so a reader that stored values before failing would leave 1 and 2 here
        // instead of 77 and 0.
        curves.curves[kDeviceSpeaker][kCurveMusic][0] = 77;
        EXPECT_FALSE(ReadVolumeCurves(file, curves));
        EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
        EXPECT_EQ(77, curves.curves[kDeviceSpeaker][kCurveMusic][0]);
        EXPECT_EQ(0, curves.curves[kDeviceSpeaker][kCurveMusic][1]);
    }
    VolumeCurves curves;
    EXPECT_FALSE(ReadVolumeCurves(root_.at("/system/etc/none.xml"), curves));
    EXPECT_TRUE(log_.contains("E AudioCtrl:configure:failedToOpen::3::" + root_.at("/system/etc/none.xml") + ":"));
}

// AddCurve fills from index 0, skips empty runs and returns how many values it stored: ",,4,,5,"
// stores 4 and 5 and returns 2.
TEST(AddCurve, RunsBetweenSeparators) {
    struct Case {
        std::string text;
        std::vector<int> values;
    };
    const Case cases[] = {
        {"1,2,3", {1, 2, 3}},
        {",,4,,5,", {4, 5}},
        {"-3,0", {-3, 0}},
        {"", {}},
        {steps(0, 40), [] {
             // Forty values are offered but only the first kCurveSteps are expected, so surplus
             // input must neither be counted nor written past the array.
             std::vector<int> v;
             for (int i = 0; i < kCurveSteps; ++i) v.push_back(i);
             return v;
         }()},
        // A run that is not an integer ends the curve; what follows is not stored.
        {"1,x,3", {1}},
        {"1,2y,3", {1}},
        {"9,99999999999,3", {9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Curve out;
        // -7 appears in none of the expected lists, so a slot that AddCurve did not write can be
        // told from one it set to 0. For "1,x,3" the result must be 1 followed by -7 up to the
        // end.
        out.fill(-7);
        EXPECT_EQ(static_cast<int>(c.values.size()), AddCurve(c.text.c_str(), ',', out));
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(i < c.values.size() ? c.values[i] : -7, out[i]) << i;
        }
    }
}

class VolumesFileTest : public ::testing::Test {
protected:
    TempRoot root_{"sctl"};
    std::string file() { return root_.at(kVolumesFile); }
    LogCapture log_;
};

// Pins the exact text of the file, then reads the same file back. A change to the layout has to
// keep both halves working, since the loader takes its values from the leading lines.
TEST_F(VolumesFileTest, StoresTheLayoutPeopleAndTheLoaderRead) {
    AudioUpdate update;
    update.main = 55;
    update.alarm = 35;
    update.tempAlarm = 80;
    update.tts = 20;
    update.muted = true;
    update.mode = kModeSilent;
    // Six different values, so a stream written under another one's label shows up in the
    // comparison.
    update.streams = {{1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(0, storeVolumes(file(), update, DuckLevels{30, -1, 10}));
    EXPECT_EQ("55\tMainVolume\n"
              "35\tAlarmVolume\tTemporary Value:80\n"
              "20\tTTSVolume\n"
              "Muted\n"
              "\n"
              "Debug only:\n"
              "100\tSpeaker Volume\n"
              "1\tMusic\n2\tTTS\n3\tEarcon\n4\tVoip\n5\tAlarm\n6\tLineIn\n"
              "Ducking Music: 30\n"
              "Ducking Earcon: -1\n"
              "Ducking Line In: 10\n"
              "Mode: Silent\n",
              readAll(file()));
    const LoadedVolumes loaded = loadVolumes(file());
    EXPECT_EQ(55, loaded.main);
    EXPECT_EQ(35, loaded.alarm);  // the temporary value is not read back
    EXPECT_EQ(20, loaded.tts);
    EXPECT_TRUE(loaded.muted);
    EXPECT_EQ(kModeSilent, loaded.mode);

    update.muted = false;
    update.mode = kModeMusic;
    ASSERT_EQ(0, storeVolumes(file(), update, DuckLevels{}));
    const LoadedVolumes unmuted = loadVolumes(file());
    EXPECT_FALSE(unmuted.muted);
    // kModeMusic was stored but kModeDefault comes back: the loader does not restore the stored
    // mode. Silent comes from the "Muted" line, as the muted55 case below shows with a file that
    // has no mode line.
    EXPECT_EQ(kModeDefault, unmuted.mode);
}

TEST_F(VolumesFileTest, AFailedWriteReportsMinusOne) {
    AudioUpdate update;
    // A folder where the file should be: it cannot be opened for writing.
    EXPECT_EQ(-1, storeVolumes(root_.makeDir(kVolumesFile), update, DuckLevels{}));
    EXPECT_TRUE(log_.contains("E AudioCtrl:storeVolumes:reason=fstreamFailed:"));
}

// A readable file wins over the properties: badFirstLine sets the main property to 70 and still
// gets the default 40, while its other two lines load normally. Without a file the properties
// count, and a value outside 0 to 100 falls back to the defaults 40, 60 and 40. Values are found
// by line position, since "1\n2\n3\n" loads without labels, and "Muted" must match exactly,
// without a trailing space.
TEST_F(VolumesFileTest, LoadCases) {
    struct Case {
        const char *name;
        const char *content;  // null: no file
        const char *mainProp, *alarmProp, *ttsProp;
        int main, alarm, tts;
        bool muted;
        const char *line;
    };
    const Case cases[] = {
        {"muted55", "55\tMainVolume\n60\tAlarmVolume\n40\tTTSVolume\nMuted\n", nullptr, nullptr, nullptr, 55, 60, 40,
         true, nullptr},
        {"badFirstLine", "x55\tMainVolume\n61\tAlarmVolume\n41\tTTSVolume\nNot Muted\n", "70", nullptr, nullptr, 40,
         61, 41, false,
         "E AudioCtrl:loadVolumes:error=invalidVolumeValue,controlMode=0,int=0,errno=0,string=x55\tMainVolume:"},
        {"noFileDefaults", nullptr, nullptr, nullptr, nullptr, 40, 60, 40, false,
         "E AudioCtrl:loadVolumes:reason=openFailed:file="},
        {"noFileProperties", nullptr, "33", "44", "55", 33, 44, 55, false, nullptr},
        {"noFileOutOfBounds", nullptr, "120", "120", "-4", 40, 60, 40, false,
         "E AudioCtrl:loadVolumes:reason=volumeOutOfBounds:volume=120"},
        {"outOfBoundsInFile", "101\n-1\n300\nMuted\n", nullptr, nullptr, nullptr, 40, 60, 40, true,
         "E AudioCtrl:loadVolumes:reason=volumeOutOfBounds:volume=300"},
        {"huge", "99999999999999999999\n5\n5\n", nullptr, nullptr, nullptr, 40, 5, 5, false,
         "error=invalidVolumeValue,controlMode=0"},
        {"short", "12\n", nullptr, nullptr, nullptr, 12, 60, 40, false, "controlMode=2"},
        {"empty", "", nullptr, nullptr, nullptr, 40, 60, 40, false, "controlMode=1"},
        {"mutedWithSpace", "1\n2\n3\nMuted \n", nullptr, nullptr, nullptr, 1, 2, 3, false, nullptr},
        {"binary", "\x01\xff\n\n\n\n", nullptr, nullptr, nullptr, 40, 60, 40, false, "controlMode=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log, the file and the properties outlast one pass of the loop. Without this reset an
        // earlier case's message could satisfy this one's check, and the cases without a file
        // would read the previous file.
        log_.clear();
        std::remove(file().c_str());
        if (c.content != nullptr) root_.writeFile(kVolumesFile, c.content);
        // A null entry still writes the property, so a value set by an earlier case does not carry
        // over.
        property_set("persist.mixer.init.main.volume", c.mainProp ? c.mainProp : "");
        property_set("persist.mixer.init.alarm.volume", c.alarmProp ? c.alarmProp : "");
        property_set("persist.mixer.init.tts.volume", c.ttsProp ? c.ttsProp : "");
        const LoadedVolumes loaded = loadVolumes(file());
        EXPECT_EQ(c.main, loaded.main);
        EXPECT_EQ(c.alarm, loaded.alarm);
        EXPECT_EQ(c.tts, loaded.tts);
        EXPECT_EQ(c.muted, loaded.muted);
        // Muted gives silent whatever else was read. Otherwise the mode tells where the values
        // came from: default when there was a file, even an empty one, and music when there was
        // none.
        EXPECT_EQ(c.muted ? kModeSilent : (c.content ? kModeDefault : kModeMusic), loaded.mode);
        if (c.line != nullptr) EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
    }
}

// Handler object for the queue tests. `handle` takes `gate` for each item, so a test that holds
// the gate stalls the worker inside the handler. The tests read `seen` without the lock, which is
// sound only after waitFinish has returned.
struct Recorder {
    std::vector<int> seen;
    std::atomic<int> handled{0};
    std::mutex gate;
    void handle(const int &item) {
        std::lock_guard<std::mutex> lock(gate);
        seen.push_back(item);
        ++handled;
    }
};

// A finish request without discard still lets the worker handle everything queued before it, so
// all 50 items must arrive, in the order they were added.
TEST(WorkQueueTest, HandlesInOrderAndKeepsItemsOnPlainFinish) {
    Recorder recorder;
    WorkQueue<Recorder, int> queue(&recorder, &Recorder::handle);
    queue.start();
    for (int i = 0; i < 50; ++i) queue.enqueue(i);
    queue.requestFinish(false);
    queue.waitFinish();
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(expected, recorder.seen);
}

TEST(WorkQueueTest, FinishWithDiscardDropsWhatIsQueued) {
    Recorder recorder;
    WorkQueue<Recorder, int> queue(&recorder, &Recorder::handle);
    queue.start();
    {
        // The worker blocks on the first item; the rest wait in the queue.
        std::lock_guard<std::mutex> hold(recorder.gate);
        for (int i = 0; i < 5; ++i) queue.enqueue(i);
        queue.requestFinish(true);
    }
    // Must come after the block above has released the gate: a worker stuck in `handle` could not
    // finish, and this wait would never return.
    queue.waitFinish();
    // The worker had taken either no item or just the first when the discard came, so both 0 and 1
    // are valid results, depending on thread timing.
    EXPECT_LE(recorder.seen.size(), 1u);
}

TEST(WorkQueueTest, MisuseThrowsWithItsMessage) {
    Recorder recorder;
    WorkQueue<Recorder, int> queue(&recorder, &Recorder::handle);
    // Turns the outcome of a call into a string to compare. Only std::logic_error is caught, so
    // another kind of exception escapes and fails the test.
    auto message = [](const std::function<void()> &call) {
        try {
            call();
        } catch (const std::logic_error &e) {
            return std::string(e.what());
        }
        return std::string("no throw");
    };
    // The calls walk through the queue's states in order: not started, running, finish requested.
    // Each expected message depends on the state left by the lines before it, so they cannot be
    // reordered freely.
    EXPECT_EQ("WorkQueue::requestFinish(): Not started.", message([&] { queue.requestFinish(false); }));
    EXPECT_EQ("WorkQueue::waitFinish(): Finish not requested.", message([&] { queue.waitFinish(); }));
    queue.start();
    EXPECT_EQ("WorkQueue::start(): Already started.", message([&] { queue.start(); }));
    queue.requestFinish(false);
    EXPECT_EQ("WorkQueue::requestFinish(): Finish already requested.", message([&] { queue.requestFinish(true); }));
    EXPECT_EQ("WorkQueue::enqueue(): Finish was requested.", message([&] { queue.enqueue(1); }));
    // Completes the finish requested above while the queue and the recorder it points to still
    // exist.
    queue.waitFinish();
}

}  // namespace

// A string property read into a buffer too small for it: status 10 and
// the size needed, so that the IPC library can ask again.
TEST(PropertyCopy, ASmallBufferGetsTheSizeItNeeds) {
    char small[4] = {'x', 'x', 'x', 'x'};
    // Goes in as the buffer's capacity and comes out as the size needed: "Music" is five
    // characters plus the terminating null, so 4 becomes 6.
    unsigned int size = sizeof small;
    EXPECT_EQ(10, audioctrl::copyStringOut("Music", small, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ('x', small[0]) << "nothing copied";
    char fits[6];
    // `size` still holds the 6 from the refused call, which is exactly the capacity of `fits`, so
    // the retry succeeds without setting it again.
    EXPECT_EQ(0, audioctrl::copyStringOut("Music", fits, &size));
    EXPECT_STREQ("Music", fits);
    EXPECT_EQ(6u, size);
}
