// The acoustic event sensor's values: modes and detections, their stored
// text forms (the capability database keeps them) read back with the
// damaged and unsupported cases, detection-mode requests and detector
// reports.
#include <gtest/gtest.h>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "traitkit/AESCapability.h"
#include "traitkit/AESDetection.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;

constexpr int64_t NOW_MICROS = 1700000000123000;  // 2023-11-14T22:13:20.123Z

// Also makes events the store does not support, such as snore, which the tests need for the
// refused cases.
AESEvent event(const std::string& key) { return AESEventStore::createEventByKey(key, ""); }

// The process's store supports glassBreak and dogBark (no IPC here).
class AESDetectionTest : public captest::CapDatabaseTest {
protected:
    // The store is shared by the whole process and some tests change its keys, so each test sets
    // them anew.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        AESEventStore::getInstance().setSupportedEventKeys({"glassBreak", "dogBark"});
    }
    // Samples without a time of their own are stamped with this clock, and tests move it to tell a
    // new stamp from an old one.
    captest::PinnedCapClock time_{NOW_MICROS};
    // Built with the fixture object and thus before SetUp() runs. It is a fixed set and does not
    // follow later changes to the store's keys.
    const AESEventSet both_{event("glassBreak"), event("dogBark")};
};

// Covers the smallest building blocks, each in both directions: value to text, then text to value
// with input that is incomplete or misspelled.
TEST_F(AESDetectionTest, TextsOfModesDetectionsAndMedia) {
    EXPECT_EQ(AESUtility::toString(AESUtility::ENABLED), "ENABLED");
    // A mode outside the enum reads as DISABLED, while an unknown mode type or detection gives an
    // empty text.
    EXPECT_EQ(AESUtility::toString(static_cast<AESUtility::Mode>(7)), "DISABLED");
    EXPECT_EQ(AESUtility::toString(AESUtility::CLOUD_VERIFICATION_MODE), "cloudVerificationMode");
    EXPECT_EQ(AESUtility::toString(static_cast<AESUtility::ModeType>(2)), "");
    EXPECT_EQ(AESUtility::toString(static_cast<AESUtility::Detection>(2)), "");
    EXPECT_EQ(*AESUtility::validModeFromString("DISABLED"), AESUtility::DISABLED);
    // Matching is exact and case-sensitive, and a miss is reported as a null pointer. Callers have
    // to test the result before they dereference it.
    EXPECT_EQ(AESUtility::validModeFromString("enabled"), nullptr);
    EXPECT_EQ(*AESUtility::detectionFromString("NOT_DETECTED"), AESUtility::NOT_DETECTED);
    EXPECT_EQ(AESUtility::detectionFromString("detected"), nullptr);

    const AESMediaMetadata media("abc");
    EXPECT_EQ(media.toString(), "{type>PELLORAX--id>abc}");
    EXPECT_EQ(JSONUtil::getStringForJSON(*media.toJsonObject()), R"({"type":"PELLORAX","id":"abc"})");
    // An empty id is still written out as JSON. Whether the media counts is a separate question,
    // answered by isValid().
    EXPECT_EQ(JSONUtil::getStringForJSON(*AESMediaMetadata("").toJsonObject()), R"({"type":"PELLORAX","id":""})");
    EXPECT_FALSE(AESMediaMetadata("").isValid());
    struct Media {
        const char* text;
        const char* id;
    };
    // Reading drops the first and last character whatever they are, so "xid>abcx" becomes "id>abc"
    // and gives "abc". When the id occurs twice the later one wins, so "{id>a--id>b}" gives "b".
    // In "{id>a>b}" the part after the second '>' is ignored. Texts without an id, including a
    // lone brace, give an empty one.
    for (const Media& test : {Media{"{type>PELLORAX--id>abc}", "abc"}, Media{"{id>a--id>b}", "b"},
                              Media{"{id>a>b}", "a"}, Media{"{type>PELLORAX}", ""}, Media{"", ""}, Media{"{", ""},
                              Media{"xid>abcx", "abc"}}) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(AESMediaMetadata::fromStringRep(test.text).getId(), test.id);
    }

    const AESDetectionMode mode(AESUtility::ENABLED, AESUtility::DISABLED);
    EXPECT_EQ(mode.toString(), "{overallMode:ENABLED; cloudVerificationMode:DISABLED}");
    EXPECT_EQ(JSONUtil::getStringForJSON(*mode.toJsonObject()),
              R"({"overallMode":"ENABLED","cloudVerificationMode":"DISABLED"})");
    struct Modes {
        const char* text;
        AESUtility::Mode overall;
        AESUtility::Mode cloud;
    };
    // Each of the two modes falls back to DISABLED by itself when its text is no exact mode name.
    // A part without a colon, as in "{overallMode ENABLED}", is skipped, and so are texts too
    // short to hold anything.
    for (const Modes& test : {Modes{"{overallMode:ENABLED; cloudVerificationMode:DISABLED}", AESUtility::ENABLED,
                                    AESUtility::DISABLED},
                              Modes{"{overallMode:DISABLED; cloudVerificationMode:ENABLED}", AESUtility::DISABLED,
                                    AESUtility::ENABLED},
                              Modes{"{overallMode:enabled; cloudVerificationMode:on}", AESUtility::DISABLED,
                                    AESUtility::DISABLED},
                              Modes{"{overallMode ENABLED}", AESUtility::DISABLED, AESUtility::DISABLED},
                              Modes{"", AESUtility::DISABLED, AESUtility::DISABLED},
                              Modes{"x", AESUtility::DISABLED, AESUtility::DISABLED}}) {
        SCOPED_TRACE(test.text);
        const auto parsed = AESDetectionMode::fromStringRep(test.text);
        EXPECT_EQ(parsed.getOverallMode(), test.overall);
        EXPECT_EQ(parsed.getCloudVerificationMode(), test.cloud);
    }
}

// Runs the modes through a request, the stored text and back, and then changes the supported
// events, both for reading a text and for modes already in memory.
TEST_F(AESDetectionTest, DetectionModesRoundTripAndFollowTheSupportedEvents) {
    AESDetectionModes modes(both_);
    // Each event of the set has an entry from the start, so a lookup of a supported event does not
    // give null.
    EXPECT_EQ(modes.getDetectionModes().size(), 2u);
    EXPECT_EQ(modes.getTimeOfSample().time_since_epoch().count(), NOW_MICROS);
    // A request can carry its own time and uncertainty next to the events, and both are taken
    // because something changed. snore has no entry and is passed over. dogBark names only its
    // overall mode, so its cloud verification mode remains DISABLED.
    EXPECT_TRUE(modes.setDetectionMode(*captest::jsonPart(
        R"({"glassBreak":{"overallMode":"ENABLED","cloudVerificationMode":"ENABLED"},"dogBark":{"overallMode":"ENABLED"},)"
        R"("snore":{"overallMode":"ENABLED"},"timeOfSample":"2024-01-02T03:04:05.678Z","uncertaintyInMilliseconds":250})")));
    EXPECT_EQ(OrlinPropertySchema::getTimestamp(modes.getTimeOfSample()), "2024-01-02T03:04:05.678Z");
    EXPECT_EQ(modes.getUncertaintyInMilliseconds(), 250);
    const std::string text = modes.toString();
    // Both orders are accepted because the order of the events in the text is not fixed.
    EXPECT_TRUE(text == "{glassBreak={overallMode:ENABLED; cloudVerificationMode:ENABLED}, "
                        "dogBark={overallMode:ENABLED; cloudVerificationMode:DISABLED}}" ||
                text == "{dogBark={overallMode:ENABLED; cloudVerificationMode:DISABLED}, "
                        "glassBreak={overallMode:ENABLED; cloudVerificationMode:ENABLED}}")
        << text;
    EXPECT_EQ(captest::jq("[.glassBreak.cloudVerificationMode, .dogBark.overallMode, keys]",
                          JSONUtil::getStringForJSON(*modes.toJsonObject())),
              R"(["ENABLED","ENABLED",["dogBark","glassBreak"]])" "\n");

    const auto restored = AESDetectionModes::fromStringRep(text, both_);
    // Compares lengths only, for the same reason: the restored text may list the events the other
    // way round. The modes themselves are compared below.
    EXPECT_EQ(restored.toString().size(), text.size());
    EXPECT_EQ(restored.getDetectionMode(event("glassBreak"))->getCloudVerificationMode(), AESUtility::ENABLED);
    EXPECT_EQ(restored.getDetectionMode(event("dogBark"))->getOverallMode(), AESUtility::ENABLED);
    // A stored event the store no longer supports is skipped; one the
    // argument lacks but the store supports gets its entry.
    AESEventStore::getInstance().setSupportedEventKeys({"dogBark", "babyCry"});
    const auto later = AESDetectionModes::fromStringRep(text, {event("glassBreak")});
    // The stored text says ENABLED for glassBreak, but that part was skipped, so the entry made
    // for the argument keeps its default.
    EXPECT_EQ(later.getDetectionMode(event("glassBreak"))->getOverallMode(), AESUtility::DISABLED);
    EXPECT_EQ(later.getDetectionMode(event("dogBark"))->getOverallMode(), AESUtility::ENABLED);
    // An empty text is no error: it gives an entry with default modes for each event.
    EXPECT_EQ(AESDetectionModes::fromStringRep("", both_).getDetectionModes().size(), 2u);
    EXPECT_EQ(AESDetectionModes({}).toString(), "{}");

    // Following the events keeps the modes of those that stay.
    modes.updateSupportedEvents({event("dogBark"), event("babyCry")});
    // A removed event gives a null pointer, not a disabled mode.
    EXPECT_EQ(modes.getDetectionMode(event("glassBreak")), nullptr);
    EXPECT_EQ(modes.getDetectionMode(event("dogBark"))->getOverallMode(), AESUtility::ENABLED);
    EXPECT_EQ(modes.getDetectionMode(event("babyCry"))->getOverallMode(), AESUtility::DISABLED);
}

// The return value tells whether anything changed, and the time and uncertainty move only together
// with a change.
TEST_F(AESDetectionTest, ADetectionModesRequestChangesOnlyWhatDiffers) {
    AESDetectionModes modes(both_);
    const auto request = captest::jsonPart(R"({"glassBreak":{"overallMode":"ENABLED"}})");
    // Moves the clock by five seconds. The request has no time of its own, so the sample takes the
    // clock's.
    time_.set(NOW_MICROS + 5000000);
    EXPECT_TRUE(modes.setDetectionMode(*request));
    EXPECT_EQ(modes.getTimeOfSample().time_since_epoch().count(), NOW_MICROS + 5000000);
    time_.set(NOW_MICROS + 9000000);
    // glassBreak is ENABLED already, so the whole request is without effect: the time stays at the
    // five-second mark although the clock is at nine, and the 7 is not taken over either.
    EXPECT_FALSE(modes.setDetectionMode(*captest::jsonPart(
        R"({"glassBreak":{"overallMode":"ENABLED"},"uncertaintyInMilliseconds":7})")));
    EXPECT_EQ(modes.getTimeOfSample().time_since_epoch().count(), NOW_MICROS + 5000000);
    EXPECT_EQ(modes.getUncertaintyInMilliseconds(), 0);

    LogCapture capture;
    // "ON" is a string but no mode. It is logged and leaves dogBark as it was.
    EXPECT_FALSE(modes.setDetectionMode(*captest::jsonPart(R"({"dogBark":{"overallMode":"ON"}})")));
    EXPECT_TRUE(capture.contains("updateEventDetectionMode:updateDetectionMode:InvalidValue=ON"));
    // Values of other types count as absent.
    EXPECT_FALSE(modes.setDetectionMode(*captest::jsonPart(R"({"dogBark":"ENABLED","glassBreak":{"overallMode":1}})")));
    // A document that is no object holds no events, so there is nothing to change.
    EXPECT_FALSE(modes.setDetectionMode(*captest::jsonPart("[]")));
    // The same rule for a single event: without an entry the valid mode has nowhere to go.
    EXPECT_FALSE(modes.updateEventDetectionMode(event("snore"), *captest::jsonPart(R"({"overallMode":"ENABLED"})")));
}

// Starts with texts the code wrote itself, goes on to older or broken ones, and ends with whole
// sets of states. A broken part is replaced by its default and does not stop the rest from being
// read.
TEST_F(AESDetectionTest, DetectionStatesRoundTripWithTheirDamagedForms) {
    AESDetectionState state(AESUtility::DETECTED, AESMediaMetadata("clip-1"));
    // A detection starts with an uncertainty of 10000 milliseconds, unlike the modes, which start
    // with 0.
    EXPECT_EQ(state.getUncertaintyInMilliseconds(), 10000);
    // The time contains colons itself, so reading must not cut a part at every colon: 22:13:20 has
    // to stay whole.
    EXPECT_EQ(state.toString(), "{value:DETECTED; media:{type>PELLORAX--id>clip-1}; timeOfSample:2023-11-14T22:13:20.123Z}");
    const auto back = AESDetectionState::fromStringRep(state.toString());
    EXPECT_EQ(back.getDetection(), AESUtility::DETECTED);
    EXPECT_EQ(back.getMediaMetadata().getId(), "clip-1");
    EXPECT_EQ(back.getTimeOfSample(), state.getTimeOfSample());
    // Without valid media the whole media part is left out of the text, not written with an empty
    // id.
    EXPECT_EQ(AESDetectionState(AESUtility::NOT_DETECTED).toString(),
              "{value:NOT_DETECTED; timeOfSample:2023-11-14T22:13:20.123Z}");

    LogCapture capture;
    // A time that is no RFC 3339 text is tried as a count of milliseconds. 1600000000000 is
    // multiplied by 1000 and becomes 1600000000000000 microseconds.
    const auto plain = AESDetectionState::fromStringRep("{value:DETECTED; timeOfSample:1600000000000}");
    EXPECT_EQ(plain.getTimeOfSample().time_since_epoch().count(), 1600000000000000);
    EXPECT_TRUE(capture.contains("fromStringRep:event=ParsingFailedForTimeOfSample: 1600000000000, "
                                 "reason=NotInRFC3339Format, action=ParseAsUnsignedInt"));
    // The expected values for a text that is wrong in one place; micros equal to NOW_MICROS means
    // that the time fell back to the clock.
    struct Damaged {
        const char* text;
        AESUtility::Detection detection;
        int64_t micros;
    };
    // 99999999999999999999 does not fit into 64 bits at all. 18446744073709551 does, but times
    // 1000 it exceeds the signed 64-bit range of the microseconds, so it too gives way to the
    // current time. Of two values the later one counts, here NOT_DETECTED. An unknown or absent
    // value also reads as NOT_DETECTED.
    for (const Damaged& test : {Damaged{"{value:maybe; timeOfSample:soon}", AESUtility::NOT_DETECTED, NOW_MICROS},
                                Damaged{"{timeOfSample:99999999999999999999}", AESUtility::NOT_DETECTED, NOW_MICROS},
                                Damaged{"{timeOfSample:18446744073709551}", AESUtility::NOT_DETECTED, NOW_MICROS},
                                Damaged{"{value:DETECTED; value:NOT_DETECTED}", AESUtility::NOT_DETECTED, NOW_MICROS},
                                Damaged{"{value}", AESUtility::NOT_DETECTED, NOW_MICROS},
                                Damaged{"", AESUtility::NOT_DETECTED, NOW_MICROS}}) {
        SCOPED_TRACE(test.text);
        const auto parsed = AESDetectionState::fromStringRep(test.text);
        EXPECT_EQ(parsed.getDetection(), test.detection);
        EXPECT_EQ(parsed.getTimeOfSample().time_since_epoch().count(), test.micros);
        // None of the texts has a media part, so the metadata must come out invalid.
        EXPECT_FALSE(parsed.getMediaMetadata().isValid());
    }

    AESDetectionStates states(both_);
    // The media of a report is the bare id, and the time given in the report is used instead of
    // the pinned clock.
    EXPECT_TRUE(states.updateDetectionState(event("glassBreak"), *captest::jsonPart(
        R"({"value":"DETECTED","media":"clip-2","timeOfSample":"2024-01-02T03:04:05.678Z"})"), true));
    const std::string text = states.toString();
    const auto restored = AESDetectionStates::fromStringRep(text, both_);
    const auto& glass = *restored.getDetectionStates().at(event("glassBreak"));
    EXPECT_EQ(glass.getDetection(), AESUtility::DETECTED);
    EXPECT_EQ(glass.getMediaMetadata().getId(), "clip-2");
    EXPECT_EQ(OrlinPropertySchema::getTimestamp(glass.getTimeOfSample()), "2024-01-02T03:04:05.678Z");
    // dogBark had no report, but it is part of the text with its default and comes back as such.
    EXPECT_EQ(restored.getDetectionStates().at(event("dogBark"))->getDetection(), AESUtility::NOT_DETECTED);
    EXPECT_EQ(AESDetectionStates({}).toString(), "{}");
    const auto empty = AESDetectionStates::fromStringRep("", both_);
    // As with the modes, an empty text still yields a state for each event of the argument.
    EXPECT_EQ(empty.getDetectionStates().size(), 2u);
    for (const auto& entry : empty.getDetectionStates()) {
        EXPECT_EQ(entry.second->getDetection(), AESUtility::NOT_DETECTED);
    }
}

// Here the return value stands for a changed detection only. Time, media and the verified mark are
// updated even when it is false, which differs from the detection modes, where an unchanged
// request leaves the time alone.
TEST_F(AESDetectionTest, DetectorReportsAndTheirMedia) {
    AESDetectionStates states(both_);
    const AESEvent glass = event("glassBreak");
    time_.set(NOW_MICROS + 1000);
    // True because the state goes from its initial NOT_DETECTED to DETECTED.
    EXPECT_TRUE(states.updateDetectionState(glass, *captest::jsonPart(
        R"({"value":"DETECTED","media":"clip","uncertaintyInMilliseconds":2500})"), false));
    // A reference into the set, read again after each later report: the updates below change this
    // same object rather than replace it.
    const auto& held = *states.getDetectionStates().at(glass);
    EXPECT_EQ(held.getTimeOfSample().time_since_epoch().count(), NOW_MICROS + 1000);
    EXPECT_EQ(held.getUncertaintyInMilliseconds(), 2500);
    EXPECT_EQ(held.getMediaMetadata().getId(), "clip");
    time_.set(NOW_MICROS + 2000);
    // The same detection again, so false, yet the sample time moves on. 2.5 is no integer, which
    // leaves the uncertainty at 2500.
    EXPECT_FALSE(states.updateDetectionState(glass, *captest::jsonPart(
        R"({"value":"DETECTED","uncertaintyInMilliseconds":2.5})"), true));
    EXPECT_EQ(held.getTimeOfSample().time_since_epoch().count(), NOW_MICROS + 2000);
    EXPECT_EQ(held.getUncertaintyInMilliseconds(), 2500);
    EXPECT_FALSE(held.getMediaMetadata().isValid());  // a report without media clears it
    EXPECT_TRUE(held.isVerified());
    time_.set(NOW_MICROS + 3000);
    // "later" cannot be read as a time, so the clock is used, and the string "5" does not count as
    // a number. The detection itself is valid and changes the state.
    EXPECT_TRUE(states.updateDetectionState(glass, *captest::jsonPart(
        R"({"value":"NOT_DETECTED","timeOfSample":"later","uncertaintyInMilliseconds":"5"})"), false));
    EXPECT_EQ(held.getTimeOfSample().time_since_epoch().count(), NOW_MICROS + 3000);
    EXPECT_EQ(held.getDetection(), AESUtility::NOT_DETECTED);
    EXPECT_EQ(held.getUncertaintyInMilliseconds(), 2500);

    LogCapture capture;
    // The three refusals are told apart by their log lines: an event without a state, a report
    // without a value, and a value that is not a string.
    EXPECT_FALSE(states.updateDetectionState(event("snore"), *captest::jsonPart(R"({"value":"DETECTED"})"), false));
    EXPECT_TRUE(capture.contains("updateDetectionState:reason=nullDetectionState"));
    EXPECT_FALSE(states.updateDetectionState(glass, *captest::jsonPart(R"({"media":"x"})"), false));
    EXPECT_TRUE(capture.contains("updateDetectionState:reason=unsupportedEvent"));
    EXPECT_FALSE(states.updateDetectionState(glass, *captest::jsonPart(R"({"value":1})"), false));
    EXPECT_TRUE(capture.contains("updateDetectionState:reason=nullDetection"));

    // A verified detection without media is published without it, and counted.
    AESDetectionState verified(AESUtility::DETECTED);
    verified.setVerified(true);
    EXPECT_EQ(JSONUtil::getStringForJSON(*verified.toJsonObject()), R"({"value":"DETECTED"})");
    // Repeated on purpose with the same result: producing the JSON has the side effect of a log
    // line and a metric, so two calls give a count of 2.
    EXPECT_EQ(JSONUtil::getStringForJSON(*verified.toJsonObject()), R"({"value":"DETECTED"})");
    EXPECT_EQ(capture.count("toJsonObject:reason=VerifiedEventMissingMedia"), 2u);
    EXPECT_EQ(captest::metricCount("Metric_AED_Num_MissingMediaMetadata"), 2);
    EXPECT_EQ(JSONUtil::getStringForJSON(*AESDetectionState(AESUtility::DETECTED, AESMediaMetadata("m")).toJsonObject()),
              R"({"value":"DETECTED","media":{"type":"PELLORAX","id":"m"}})");

    // Following the events keeps the states of those that stay.
    states.updateSupportedEvents({glass, event("babyCry")});
    EXPECT_EQ(states.getDetectionStates().count(event("dogBark")), 0u);
    // The 2500 from the first report is still there. A state built anew would have the default of
    // 10000.
    EXPECT_EQ(states.getDetectionStates().at(glass)->getUncertaintyInMilliseconds(), 2500);
    EXPECT_EQ(states.getDetectionStates().at(event("babyCry"))->getDetection(), AESUtility::NOT_DETECTED);
}

}  // namespace
}  // namespace smarthome

namespace smarthome {
namespace {

// Goes from the attribute names through the capability built from them to the overall mode, which
// follows the same change rules as the detection modes.
TEST_F(AESDetectionTest, TheCapabilityStateAttributesAndOverallMode) {
    using Attribute = AESCapability::State::Attribute;
    // The names come out sorted whatever order the attributes were given in. An attribute can be
    // made for a name the store does not know; the check is in fromString.
    EXPECT_EQ(Attribute::getStringArray({Attribute("detectionModes"), Attribute("overallMode"),
                                         Attribute("abcDefDetectionState")}),
              (std::vector<std::string>{"abcDefDetectionState", "detectionModes", "overallMode"}));
    // Two fixed names plus one for each supported event, made of the event's key and
    // "DetectionState".
    EXPECT_EQ(Attribute::getStringArray(Attribute::values()),
              (std::vector<std::string>{"detectionModes", "dogBarkDetectionState", "glassBreakDetectionState",
                                        "overallMode"}));
    // Whether a name is valid depends on the store at the time of the call: null here, and found
    // once snore is among the keys.
    EXPECT_EQ(Attribute::fromString("snoreDetectionState"), nullptr);
    AESEventStore::getInstance().setSupportedEventKeys({"glassBreak", "dogBark", "snore"});
    ASSERT_NE(Attribute::fromString("snoreDetectionState"), nullptr);
    // Unknown names are skipped without failing the rest of the list.
    EXPECT_EQ(Attribute::getStringArray(Attribute::getAttributeList({"snoreDetectionState", "nothing", "overallMode"})),
              (std::vector<std::string>{"overallMode", "snoreDetectionState"}));

    const AESCapability capability({Attribute("overallMode"), Attribute("glassBreakDetectionState")},
                                   AESEventStore::getInstance().getConfiguration(), true, false);
    // The state's events come from the attributes passed in, not from the store, which supports
    // three events by now.
    EXPECT_EQ(AESEventStore::toString(capability.state.supportedEvents), "glassBreak");
    EXPECT_EQ(capability.state.overallMode, AESUtility::DISABLED);
    // The configuration is passed separately and published whole, so it still has all three events
    // while the supported list has only the two attributes given.
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.properties.supported, (.metadata.configuration | keys)]",
                          JSONUtil::getStringForJSON(*capability.property.getJsonObject())),
              R"(["Orlin.AcousticEventSensor",[{"name":"glassBreakDetectionState"},{"name":"overallMode"}],)"
              R"(["dogBark","glassBreak","snore"]])" "\n");
    EXPECT_EQ(AESCapability::getSchema().getSOS(), "CAP_ACOUSTIC_EVENT_SENSOR" + CommonCapabilityProperties::getSOS() +
                                                       "{properties:[{}]}#r.SetMode{}{}#r.ReportState{}{}");

    // Works on a copy, since the capability is const.
    AESCapability::State state(capability.state);
    time_.set(NOW_MICROS + 7000);
    EXPECT_TRUE(state.setOverallMode(*captest::jsonPart(R"({"overallMode":"ENABLED","uncertaintyInMilliseconds":40})")));
    EXPECT_EQ(state.timeOfSample.time_since_epoch().count(), NOW_MICROS + 7000);
    EXPECT_EQ(state.uncertaintyInMilliseconds, 40);
    // Three requests that change nothing: the mode already set, a value that is no string, and a
    // string that is no mode.
    EXPECT_FALSE(state.setOverallMode(*captest::jsonPart(R"({"overallMode":"ENABLED"})")));
    EXPECT_FALSE(state.setOverallMode(*captest::jsonPart(R"({"overallMode":1})")));
    EXPECT_FALSE(state.setOverallMode(*captest::jsonPart(R"({"overallMode":"ON"})")));
    // The given time is used instead of the clock's. 1e3 equals a whole number but is written as a
    // floating-point one, so it is not taken and the 40 stays.
    EXPECT_TRUE(state.setOverallMode(*captest::jsonPart(
        R"({"overallMode":"DISABLED","timeOfSample":"2024-01-02T03:04:05.678Z","uncertaintyInMilliseconds":1e3})")));
    EXPECT_EQ(OrlinPropertySchema::getTimestamp(state.timeOfSample), "2024-01-02T03:04:05.678Z");
    EXPECT_EQ(state.uncertaintyInMilliseconds, 40);
    // Compares the beginning only, up to the first mode of glassBreak. The overall mode has its
    // own time in the text, ahead of the detection modes.
    EXPECT_EQ(state.toString().rfind("[{name:overallMode, value:DISABLED, timeOfSample:2024-01-02T03:04:05.678Z } "
                                     "{ name:detectionModes, value:{glassBreak={overallMode:DISABLED; ",
                                     0),
              0u)
        << state.toString();
}

}  // namespace
}  // namespace smarthome
