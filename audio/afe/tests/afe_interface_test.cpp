// The front end as the service holds it: created by CreateAFE, reached only
// through AudioFrontEndBase, whose slot order is the contract.
#include "voxdsp/audio_front_end.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "port/testing/log_capture.h"
#include "record_fixture.h"

using namespace voxdsp;
using port::testing::LogCapture;

namespace {

// The table slot of a virtual operation, read from its member pointer
// (Itanium C++ ABI; the ARM variants keep the virtual bit in the adjustment).
template <typename F>
long slotOf(F member) {
    // A member pointer has no portable conversion to an integer, so its two words are copied into
    // this look-alike and read there. For a virtual function the first word locates its entry in
    // the table by byte offset; the second carries the adjustment of the object pointer, which
    // slotOf leaves unread.
    struct Representation {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } representation;
    // Guards the copy below: on an ABI whose member pointers have another size this stops the
    // build, instead of letting memcpy read past the member or leave part of it behind.
    static_assert(sizeof(member) == sizeof(representation), "two-word member pointer");
    // memcpy reads the words without casting between unrelated types, which the language leaves
    // undefined.
    std::memcpy(&representation, &member, sizeof representation);
#if defined(__arm__) || defined(__aarch64__)
    // The first word is the plain byte offset on ARM, so it divides directly: with 8-byte pointers
    // slot 2 is stored as 16, and 16 / 8 = 2.
    return static_cast<long>(representation.pointer / sizeof(void *));
#else
    // Here the word is the byte offset plus 1, the low bit marking the function as virtual. Slot 2
    // with 8-byte pointers reads 17, and (17 - 1) / 8 = 2. A non-virtual function would hold its
    // code address instead and give a meaningless number.
    return static_cast<long>((representation.pointer - 1) / sizeof(void *));
#endif
}

// One row of the table check: the position the contract demands beside the position the compiler
// gave.
struct SlotCase {
    long slot;
    long actual;
};

// A compiled caller reaches a virtual operation by its index, so one added, removed or moved in
// the middle shifts those after it and sends such callers to the wrong function. One inserted just
// ahead of slot 50, for example, makes setAVLContentType report 51 against an expected 50.
TEST(AfeInterface, EveryOperationSitsInItsSlot) {
    // The rows start at 2 because the entries before configure belong to the virtual destructor,
    // which takes two in this ABI and whose address cannot be taken. Names that differ in letter
    // case alone, such as setUserEQ at 88 and setUserEq at 89, are separate operations with their
    // own rows.
    const SlotCase slots[] = {
    {2, slotOf(&AudioFrontEndBase::configure)},
    {3, slotOf(&AudioFrontEndBase::checkReferenceSamplingRate)},
    {4, slotOf(&AudioFrontEndBase::roomAdaptationSetup)},
    {5, slotOf(&AudioFrontEndBase::configureIgnoringVendorMap)},
    {6, slotOf(&AudioFrontEndBase::isValidManufacturerName)},
    {7, slotOf(&AudioFrontEndBase::processASR)},
    {8, slotOf(&AudioFrontEndBase::processASRToPCM16)},
    {9, slotOf(&AudioFrontEndBase::selectAECOutChannels)},
    {10, slotOf(&AudioFrontEndBase::processBypass)},
    {11, slotOf(&AudioFrontEndBase::processVoice)},
    {12, slotOf(&AudioFrontEndBase::processVoiceWithDNNSE)},
    {13, slotOf(&AudioFrontEndBase::processPlayback)},
    {14, slotOf(&AudioFrontEndBase::processSpeaker)},
    {15, slotOf(&AudioFrontEndBase::emptySlot15)},
    {16, slotOf(&AudioFrontEndBase::emptySlot16)},
    {17, slotOf(&AudioFrontEndBase::processInt32)},
    {18, slotOf(&AudioFrontEndBase::processInt32ToFloat)},
    {19, slotOf(&AudioFrontEndBase::emptySlot19)},
    {20, slotOf(&AudioFrontEndBase::emptySlot20)},
    {21, slotOf(&AudioFrontEndBase::emptySlot21)},
    {22, slotOf(&AudioFrontEndBase::setWakewordMetadata)},
    {23, slotOf(&AudioFrontEndBase::processTapDetection)},
    {24, slotOf(&AudioFrontEndBase::setPlaybackDevices)},
    {25, slotOf(&AudioFrontEndBase::setSpeakerVolumeIndex)},
    {26, slotOf(&AudioFrontEndBase::emptySlot26)},
    {27, slotOf(&AudioFrontEndBase::setSpeakerActualVolume_dB)},
    {28, slotOf(&AudioFrontEndBase::getNDVCFreezeStatus)},
    {29, slotOf(&AudioFrontEndBase::registerNDVCFreezeCallback)},
    {30, slotOf(&AudioFrontEndBase::unregisterNDVCFreezeCallback)},
    {31, slotOf(&AudioFrontEndBase::setNDVCGain)},
    {32, slotOf(&AudioFrontEndBase::setNDVCMode)},
    {33, slotOf(&AudioFrontEndBase::setNDVCMaxVolume)},
    {34, slotOf(&AudioFrontEndBase::registerNDVCCallback)},
    {35, slotOf(&AudioFrontEndBase::unregisterNDVCCallback)},
    {36, slotOf(&AudioFrontEndBase::setInPlayback)},
    {37, slotOf(&AudioFrontEndBase::setMonoGenMixerGain)},
    {38, slotOf(&AudioFrontEndBase::calculateMeanSquared)},
    {39, slotOf(&AudioFrontEndBase::getPlaybackPowerMeanSquared)},
    {40, slotOf(&AudioFrontEndBase::setCrossoverConfig)},
    {41, slotOf(&AudioFrontEndBase::setTupleVolumeCurve)},
    {42, slotOf(&AudioFrontEndBase::setInAlarm)},
    {43, slotOf(&AudioFrontEndBase::setInAlarmForward)},
    {44, slotOf(&AudioFrontEndBase::setInMusicAlarm)},
    {45, slotOf(&AudioFrontEndBase::setTapDetectionState)},
    {46, slotOf(&AudioFrontEndBase::setInMusic)},
    {47, slotOf(&AudioFrontEndBase::setUtteranceStart)},
    {48, slotOf(&AudioFrontEndBase::setUtteranceEnd)},
    {49, slotOf(&AudioFrontEndBase::setInTTS)},
    {50, slotOf(&AudioFrontEndBase::setAVLContentType)},
    {51, slotOf(&AudioFrontEndBase::forceAVLcontentType)},
    {52, slotOf(&AudioFrontEndBase::setAudioContentType)},
    {53, slotOf(&AudioFrontEndBase::setMusicAVLOnOff)},
    {54, slotOf(&AudioFrontEndBase::setInVOIPMode)},
    {55, slotOf(&AudioFrontEndBase::setInAVLMode)},
    {56, slotOf(&AudioFrontEndBase::setAcousticEventDetectorState)},
    {57, slotOf(&AudioFrontEndBase::getAVLLatencySamples)},
    {58, slotOf(&AudioFrontEndBase::getFalseWakeLevel)},
    {59, slotOf(&AudioFrontEndBase::getSBDTDFlag)},
    {60, slotOf(&AudioFrontEndBase::getFalseWakeDecision)},
    {61, slotOf(&AudioFrontEndBase::getLPMSDDetection)},
    {62, slotOf(&AudioFrontEndBase::getNumBeams)},
    {63, slotOf(&AudioFrontEndBase::getReportedBeamIndex)},
    {64, slotOf(&AudioFrontEndBase::getNumBeams2)},
    {65, slotOf(&AudioFrontEndBase::getBeamSelectorLevels)},
    {66, slotOf(&AudioFrontEndBase::getPlaybackPowerInfo)},
    {67, slotOf(&AudioFrontEndBase::getNumSourceBeams)},
    {68, slotOf(&AudioFrontEndBase::setMicMuted)},
    {69, slotOf(&AudioFrontEndBase::setProcessingContext)},
    {70, slotOf(&AudioFrontEndBase::getAudioFeaturesJSON)},
    {71, slotOf(&AudioFrontEndBase::getArbitrationDataJSON)},
    {72, slotOf(&AudioFrontEndBase::getArbitrationFeatures)},
    {73, slotOf(&AudioFrontEndBase::setMetadataEmbedding)},
    {74, slotOf(&AudioFrontEndBase::getArbitrationDataChecked)},
    {75, slotOf(&AudioFrontEndBase::getArbitrationDataBestToAnswer)},
    {76, slotOf(&AudioFrontEndBase::getArbitrationData)},
    {77, slotOf(&AudioFrontEndBase::getBestToListenSequence)},
    {78, slotOf(&AudioFrontEndBase::getBestToAnswerSequence)},
    {79, slotOf(&AudioFrontEndBase::resetArbitration)},
    {80, slotOf(&AudioFrontEndBase::processArbitration)},
    {81, slotOf(&AudioFrontEndBase::setSystemPGAGain)},
    {82, slotOf(&AudioFrontEndBase::setSystemADCGain)},
    {83, slotOf(&AudioFrontEndBase::setOXAMode)},
    {84, slotOf(&AudioFrontEndBase::setOXAClusterConfig)},
    {85, slotOf(&AudioFrontEndBase::setOXALocalConfigReq)},
    {86, slotOf(&AudioFrontEndBase::getOXALocalConfigInfo)},
    {87, slotOf(&AudioFrontEndBase::setSpeakerPowerMode)},
    {88, slotOf(&AudioFrontEndBase::setUserEQ)},
    {89, slotOf(&AudioFrontEndBase::setUserEq)},
    {90, slotOf(&AudioFrontEndBase::resetUserEq)},
    {91, slotOf(&AudioFrontEndBase::getUserEqInfo)},
    {92, slotOf(&AudioFrontEndBase::getVersionString)},
    {93, slotOf(&AudioFrontEndBase::setBatteryVoltage)},
    {94, slotOf(&AudioFrontEndBase::setPlaybackLowLatencyMode)},
    {95, slotOf(&AudioFrontEndBase::getPlaybackLatencyMs)},
    {96, slotOf(&AudioFrontEndBase::getASRPathLatencyMs)},
    {97, slotOf(&AudioFrontEndBase::emptySlot97)},
    {98, slotOf(&AudioFrontEndBase::emptySlot98)},
    {99, slotOf(&AudioFrontEndBase::emptySlot99)},
    {100, slotOf(&AudioFrontEndBase::emptySlot100)},
    {101, slotOf(&AudioFrontEndBase::emptySlot101)},
    {102, slotOf(&AudioFrontEndBase::setForcedBeam)},
    {103, slotOf(&AudioFrontEndBase::setAraReferenceBeam)},
    {104, slotOf(&AudioFrontEndBase::emptySlot104)},
    {105, slotOf(&AudioFrontEndBase::setSpatialAudioEffectBypass)},
    {106, slotOf(&AudioFrontEndBase::setSideContentGainInDB)},
    {107, slotOf(&AudioFrontEndBase::setSpatialAudioEffectEnable)},
    {108, slotOf(&AudioFrontEndBase::inVoiceMessaging)},
    {109, slotOf(&AudioFrontEndBase::emptySlot109)},
    {110, slotOf(&AudioFrontEndBase::emptySlot110)},
    {111, slotOf(&AudioFrontEndBase::setActiveInputSource)},
    {112, slotOf(&AudioFrontEndBase::emptySlot112)},
    {113, slotOf(&AudioFrontEndBase::startAFEDiagnostics)},
    {114, slotOf(&AudioFrontEndBase::stopAFEDiagnostics)},
    {115, slotOf(&AudioFrontEndBase::getAFEDiagnosticsData)},
    {116, slotOf(&AudioFrontEndBase::startVoIPDiagnostics)},
    {117, slotOf(&AudioFrontEndBase::stopVoIPDiagnostics)},
    {118, slotOf(&AudioFrontEndBase::getVoIPDiagnosticsData)},
    {119, slotOf(&AudioFrontEndBase::getProductCode)},
    {120, slotOf(&AudioFrontEndBase::emptySlot120)},
    {121, slotOf(&AudioFrontEndBase::startEarconDetector)},
    {122, slotOf(&AudioFrontEndBase::setEarconId)},
    {123, slotOf(&AudioFrontEndBase::emptySlot123)},
    {124, slotOf(&AudioFrontEndBase::emptySlot124)},
    {125, slotOf(&AudioFrontEndBase::emptySlot125)},
    {126, slotOf(&AudioFrontEndBase::emptySlot126)},
    {127, slotOf(&AudioFrontEndBase::setVOIPParam)},
    {128, slotOf(&AudioFrontEndBase::getVOIPParam)},
    {129, slotOf(&AudioFrontEndBase::getTapDetectionResult)},
    {130, slotOf(&AudioFrontEndBase::processRoomDetection)},
    {131, slotOf(&AudioFrontEndBase::registerTapDetectionCallback)},
    {132, slotOf(&AudioFrontEndBase::unregisterTapDetectionCallback)},
    {133, slotOf(&AudioFrontEndBase::uspdRegisterCallback)},
    {134, slotOf(&AudioFrontEndBase::emptySlot134)},
    {135, slotOf(&AudioFrontEndBase::uspdRegisterCallback2)},
    {136, slotOf(&AudioFrontEndBase::emptySlot136)},
    {137, slotOf(&AudioFrontEndBase::uspdQuery)},
    {138, slotOf(&AudioFrontEndBase::uspdSetParameter)},
    {139, slotOf(&AudioFrontEndBase::uspdSetParameter2)},
    {140, slotOf(&AudioFrontEndBase::emptySlot140)},
    {141, slotOf(&AudioFrontEndBase::emptySlot141)},
    {142, slotOf(&AudioFrontEndBase::getBasebandFrame)},
    {143, slotOf(&AudioFrontEndBase::emptySlot143)},
    {144, slotOf(&AudioFrontEndBase::registerLPMSDCallback)},
    {145, slotOf(&AudioFrontEndBase::unregisterLPMSDCallback)},
    {146, slotOf(&AudioFrontEndBase::registerLPMSDCallback2)},
    {147, slotOf(&AudioFrontEndBase::unregisterLPMSDCallback2)},
    {148, slotOf(&AudioFrontEndBase::setTapDetectorHold)},
    {149, slotOf(&AudioFrontEndBase::setTapDetectorHold2)},
    {150, slotOf(&AudioFrontEndBase::callTapDetector)},
    {151, slotOf(&AudioFrontEndBase::setUpmixingState)},
    {152, slotOf(&AudioFrontEndBase::setSpeechEnhancement)},
    {153, slotOf(&AudioFrontEndBase::emptySlot153)},
    {154, slotOf(&AudioFrontEndBase::registerRoomDetectionCallback)},
    {155, slotOf(&AudioFrontEndBase::unregisterRoomDetectionCallback)},
    {156, slotOf(&AudioFrontEndBase::setRoomEQ)},
    {157, slotOf(&AudioFrontEndBase::setSpatialAudioEQ)},
    {158, slotOf(&AudioFrontEndBase::getDebugInfo)},
    {159, slotOf(&AudioFrontEndBase::emptySlot159)},
    {160, slotOf(&AudioFrontEndBase::emptySlot160)},
    {161, slotOf(&AudioFrontEndBase::emptySlot161)},
    {162, slotOf(&AudioFrontEndBase::emptySlot162)},
    {163, slotOf(&AudioFrontEndBase::emptySlot163)},
    {164, slotOf(&AudioFrontEndBase::emptySlot164)},
    {165, slotOf(&AudioFrontEndBase::emptySlot165)},
    {166, slotOf(&AudioFrontEndBase::setMotionInfo)},
    {167, slotOf(&AudioFrontEndBase::getMicRMSLevel)},
    {168, slotOf(&AudioFrontEndBase::emptySlot168)},
    {169, slotOf(&AudioFrontEndBase::applyConfigure)},
    {170, slotOf(&AudioFrontEndBase::processVoiceMultiMic)},
    {171, slotOf(&AudioFrontEndBase::getVADInfo)},
    {172, slotOf(&AudioFrontEndBase::processPlaybackMain)},
    {173, slotOf(&AudioFrontEndBase::processPlaybackVoIP)},
    {174, slotOf(&AudioFrontEndBase::applySpeakerVolume)},
    {175, slotOf(&AudioFrontEndBase::setNDVCFreezeState)},
    {176, slotOf(&AudioFrontEndBase::notifyNDVCFreeze)},
    {177, slotOf(&AudioFrontEndBase::updateNDVCFreeze)},
    {178, slotOf(&AudioFrontEndBase::setFlagValue)},
    {179, slotOf(&AudioFrontEndBase::setVoIPStayMuted2Unmute)},
    {180, slotOf(&AudioFrontEndBase::setASRStayMuted2Unmute)},
    {181, slotOf(&AudioFrontEndBase::wakewordStartDetected)},
    {182, slotOf(&AudioFrontEndBase::wakewordEndDetected)},
    {183, slotOf(&AudioFrontEndBase::selectRoomEQ)},
    {184, slotOf(&AudioFrontEndBase::notifyRoomMode)},
    {185, slotOf(&AudioFrontEndBase::getBeamSelectorState)},
    {186, slotOf(&AudioFrontEndBase::setSpatialAudioProcessingEQ)},
    {187, slotOf(&AudioFrontEndBase::resetVoIPPlayback)},
    {188, slotOf(&AudioFrontEndBase::resetMainPlayback)},
    {189, slotOf(&AudioFrontEndBase::emptySlot189)},
    {190, slotOf(&AudioFrontEndBase::emptySlot190)},    };
    // Rows 2 to 190 make 189, so kAfeSlotCount has to be 191. This catches a slot that was added
    // to the count but has no row here, which the loop alone would pass over in silence.
    ASSERT_EQ(sizeof(slots) / sizeof(slots[0]), static_cast<size_t>(kAfeSlotCount - 2));
    // EXPECT lets the loop run on, so one run lists all displaced slots. Start from the lowest
    // one: a single insertion or removal shows up again in the rows after it.
    for (const SlotCase &c : slots) EXPECT_EQ(c.actual, c.slot);
}

// The unique_ptr holds the base type, so the delete relies on the base's virtual destructor to
// reach the product's own. ProductLifeAndAccessors looks for the line that destructor logs.
struct AfeDeleter {
    void operator()(AudioFrontEndBase *afe) const { delete afe; }
};
using AfePtr = std::unique_ptr<AudioFrontEndBase, AfeDeleter>;

TEST(AfeInterface, EmptySlotsAnswerTheirConstantsWhateverTheyArePassed) {
    AfePtr afe(CreateAFE("unused"));
    // Creation writes log lines of its own, so the capture starts after CreateAFE; begun earlier,
    // it would make the check for an empty log at the end fail.
    LogCapture log;
    Frame<float> frame(2, 4);
    // A marker in the last sample of the last channel: index 3 of 4 in channel 1 of 2. The frame's
    // address goes to slots 26, 101, 110 and 190, and the marker shows afterwards whether one of
    // them wrote there.
    frame.at(1, 3) = 7.0f;
    // Returning nothing: 15, 16, 26, 97-101, 104, 109, 112, 120-122, 126, 143, 153, 159-165, 189, 190.
    afe->emptySlot15(1, 2.5, "text");
    afe->emptySlot16();
    afe->emptySlot26(&frame);
    afe->emptySlot97(0);
    afe->emptySlot98(1, 2, 3, 4);
    afe->emptySlot99();
    afe->emptySlot100(-1);
    afe->emptySlot101(&frame, &frame);
    afe->emptySlot104(3);
    afe->emptySlot109(1, 2);
    afe->emptySlot112();
    afe->emptySlot120(9);
    // These two bear descriptive names but are held to the same rule as the empty slots around
    // them: at slots 121 and 122 a call must leave no log line.
    afe->startEarconDetector();
    afe->setEarconId(42);
    afe->emptySlot126(5);
    // Null has to be taken without a crash, like the frame pointers above.
    afe->emptySlot143(nullptr);
    afe->emptySlot153(1, 2, 3, 4);
    afe->emptySlot159();
    afe->emptySlot160(1);
    afe->emptySlot161(2);
    afe->emptySlot162(3);
    afe->emptySlot163(4);
    afe->emptySlot164(5);
    afe->emptySlot165(6);
    afe->emptySlot189();
    afe->emptySlot190(&frame);
    // Returning a constant.
    const struct {
        // Filled by the call itself while the array is initialised. Braced initialisers are
        // evaluated left to right, so the operations run in the order listed, before the loop
        // compares anything.
        int actual;
        // Three answers occur: 0 for nine of the operations, setSpeechEnhancement among them, -1
        // for slots 123 and 125, and 1 for slots 110 and 168.
        int expected;
    } constants[] = {
        {afe->emptySlot19(1), 0},     {afe->emptySlot20(), 0},        {afe->emptySlot21(2, 3), 0},
        {afe->emptySlot124(), 0},     {afe->emptySlot134(1), 0},      {afe->emptySlot136(), 0},
        {afe->emptySlot140(7), 0},    {afe->emptySlot141(), 0},       {afe->setSpeechEnhancement(3), 0},
        {afe->emptySlot123(1), -1},   {afe->emptySlot125(), -1},      {afe->emptySlot110(&frame), 1},
        {afe->emptySlot168(0), 1},
    };
    for (const auto &c : constants) EXPECT_EQ(c.actual, c.expected);
    EXPECT_EQ(frame.at(1, 3), 7.0f) << "nothing was changed";
    // Covers both groups of calls, since the capture has been running from before the first one.
    EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(AfeInterface, ProductLifeAndAccessors) {
    // Declared outside the inner block so that it outlives the front end and still records what
    // the destructor logs.
    LogCapture log;
    {
        // Null is accepted here as a text is in the test above. Nothing has been configured, so
        // the values below are those of a new object.
        AfePtr afe(CreateAFE(nullptr));
        EXPECT_STREQ(afe->getVersionString(), "VIZIVORA-QPAF-TROBBLE_VANTOR-3");
        EXPECT_EQ(afe->getProductCode(), 3);
        EXPECT_EQ(afe->getNumSourceBeams(), 1);
        EXPECT_EQ(afe->getNumBeams(), 1);
        EXPECT_EQ(afe->checkReferenceSamplingRate(), nullptr);
        // This is the answer before any configure call; once a vendor map has been configured it
        // becomes 0, as the first AfeConfigure test shows.
        EXPECT_EQ(afe->isValidManufacturerName(), -1);
        // The effect checked for this call is the error line looked for below.
        afe->processVoiceWithDNNSE(1, 2);
    }
    // Front and back pin the order of a life: the factory logs before the constructor, and the
    // destructor logs last. The back can be read only after the block has closed, because until
    // then the last line would come from an ordinary call.
    EXPECT_EQ(log.texts().front(), "CreateAFE");
    EXPECT_TRUE(log.contains("GenericAFE::GenericAFE"));
    EXPECT_TRUE(log.contains("Check with reference sampling rate setting!"));
    EXPECT_TRUE(log.contains("isValidManufacturerName returning -1"));
    EXPECT_TRUE(log.contains("Error - Wrong API. processVoiceWithDNNSE is not implemented for this device"));
    EXPECT_EQ(log.texts().back(), "~GenericAFE::GenericAFE");
}

TEST(AfeInterface, ProductSwitchesAraByVolumeAndReportsADialPosition) {
    // No configure call follows, so the setters and the accessor below have to work on a newly
    // created front end.
    AfePtr afe(CreateAFE(nullptr));
    LogCapture log;
    // Index 59 turns ARA off and 80 turns it on. The switching point between them is not pinned by
    // this test.
    afe->setSpeakerVolumeIndex(59);
    afe->setSpeakerVolumeIndex(80);
    // The repeated index is deliberate input: the ON line is expected twice, so the setter must
    // report an unchanged value again. Filtering out repeats would bring the count down to 1.
    afe->setSpeakerVolumeIndex(80);
    EXPECT_TRUE(log.contains("ARA OFF, spkVolume = 59"));
    EXPECT_EQ(log.count("ARA ON, spkVolume = 80"), 2u);
    afe->setInVOIPMode(1);
    EXPECT_TRUE(log.contains("Audio metadata encoding state : 1"));
    // Beam 0 with all six levels equal (no beam former): base 6, adjustment -1.
    EXPECT_EQ(afe->getReportedBeamIndex(), 5);
}

// The tests built on this share one device geometry and vary the file, so a different outcome
// comes from the file's content or absence. The inherited writeConfigFile has to run before
// configure, which reads the file.
class AfeConfigure : public voxdsp::testing::RecordTest {
protected:
    AfeConfiguration configuration() const {
        AfeConfiguration c;
        // At the 16 kHz processing rate 480 samples last 30 ms; a 48 kHz microphone delivers 1440
        // samples in the same time.
        c.asrFrameLength = 480;
        c.numMics = 2;
        // The small fixture ends up with another count, so values[2] tells which source won: 3
        // with that file, 2 when the file has no Global Definition.
        c.numRefs = 2;
        c.numSpeakers = 4;
        c.processingRate = 16000;
        c.micRate = 48000;
        c.refRate = 48000;
        c.speakerRate = 48000;
        c.configDirectory = kAfeConfigDirectory;
        c.configFileName = kAfeConfigFileName;
        // Naming a vendor is what moves isValidManufacturerName from -1 to 0 after configure.
        c.speakerVendorMap = {{"FullRange", "acme"}, {"Tweeter", "tweety"}};
        return c;
    }
};

TEST_F(AfeConfigure, ConfiguresFromAFixtureAndBypassReturnsTheFrameUnchanged) {
    writeConfigFile("AFE.cfg", voxdsp::testing::fixtureText("afe_small.cfg"));
    AfePtr afe(CreateAFE(nullptr));
    LogCapture log;
    AfeConfigResult result;
    // ASSERT, because the checks after it, bypass included, assume a configured front end; the
    // dump then shows how far the configuration got.
    ASSERT_EQ(afe->configure(configuration(), &result), 1) << log.dump();
    EXPECT_EQ(result.values[0], 5);
    EXPECT_EQ(result.values[1], 0);
    EXPECT_EQ(result.values[2], 3) << "the global reference count";
    EXPECT_TRUE(log.contains("SpeakerManufacturer: The speaker vendor map FullRange : acme"));
    EXPECT_TRUE(log.contains("GenericAFE::configure\nConfig : AFE.cfg"));
    EXPECT_TRUE(log.contains("JSON::parse : /vendor/etc/audio-algorithms/AFE.cfg"));
    EXPECT_TRUE(log.contains("m_nMaxSpeakers          = 1"));
    EXPECT_TRUE(log.contains("m_frames2MuteASRAfterUnmute 20 m_frames2MuteVoIPAfterUnmute 30"));
    EXPECT_TRUE(log.contains("Enable AEC : 0"));
    // The date and time are literal text and part of the match. A product that took them from the
    // compiler's macros would change them with the build and fail here.
    EXPECT_TRUE(log.contains("Finished GenericAFE:configure() Dec 22 2022 09:30:55"));
    EXPECT_EQ(log.count(std::string(53, '*')), 2u);
    EXPECT_EQ(afe->isValidManufacturerName(), 0) << "a vendor is named; the check belongs to the build";
    // Modules of later blocks are looked up in catalogue order and skipped:
    // only the missing path with its flag set is logged.
    EXPECT_TRUE(log.contains("Failed finding tag 'Voice' in node 'Path Definition'"));
    EXPECT_FALSE(log.contains("Failed finding tag 'Line In'")) << "looked up without logging";
    // The quotes narrow the match to a tag reported by a lookup, so the bare name elsewhere in the
    // log does not count.
    EXPECT_FALSE(log.contains("'BeamSelector'")) << "needs the ABF block";

    Frame<float> in(2, 8), out(2, 8);
    // Each position gets its own value, channel 1 sample 5 holding 1 * 100 + 5 = 105, so swapped
    // channels or shifted samples cannot pass as a correct copy.
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 8; ++j) in.at(c, j) = static_cast<float>(c * 100 + j);
    // Shorter than the capacity of 8, so the checks can tell the two apart: bypass has to return
    // and hand on the length, 6.
    in.length = 6;
    EXPECT_EQ(afe->processBypass(in, out), 6);
    EXPECT_EQ(out.length, 6);
    // Compares the whole capacity, not just the length: samples 6 and 7 lie past the 6 valid ones
    // and must be copied too, for instance 107 at the end of channel 1.
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 8; ++j) EXPECT_EQ(out.at(c, j), in.at(c, j));
    Frame<float> copy(2, 8);
    Frame<int32_t> unused32(2, 8);
    // The float input must arrive in the last frame unscaled, 105 staying 105. The integer frame
    // in the middle is not examined.
    afe->processInt32ToFloat(in, unused32, copy);
    EXPECT_EQ(copy.at(1, 5), 105.0f);
}

TEST_F(AfeConfigure, UnparsableOrMissingConfigurationAnswers0) {
    // A document cut off after a key, an empty file and plain text: three ways for parsing to
    // fail, with one common answer and log line.
    for (const char *content : {"{\"Global Definition\": ", "", "not json"}) {
        writeConfigFile("AFE.cfg", content);
        // A new front end and a new capture in each round keep a failure from an earlier content
        // from satisfying this one's checks.
        AfePtr afe(CreateAFE(nullptr));
        LogCapture log;
        AfeConfigResult result;
        ::testing::internal::CaptureStdout();
        // Whatever the parser prints to standard output is captured and dropped. Google Test
        // allows one such capture at a time, so this stays an EXPECT: an ASSERT would return on
        // failure with the capture still open.
        EXPECT_EQ(afe->configure(configuration(), &result), 0) << content;
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(log.contains("parse CFG error")) << content;
    }
    AfePtr afe(CreateAFE(nullptr));
    AfeConfiguration c = configuration();
    // Only the name changes, so the folder is right and the file is missing. This takes a
    // different path from a bad document and logs NOT FOUND.
    c.configFileName = "absent.cfg";
    LogCapture log;
    // A null result must be accepted, at least when the configuration fails.
    EXPECT_EQ(afe->configureIgnoringVendorMap(c, nullptr), 0);
    EXPECT_TRUE(log.contains("Warning: Ignoring Speaker Vendor Map!"));
    EXPECT_TRUE(log.contains("/vendor/etc/audio-algorithms/absent.cfg NOT FOUND"));
}

TEST_F(AfeConfigure, WithoutGlobalDefinitionTheDefaultsStay) {
    // Valid JSON whose blocks are empty. Unlike the broken documents above it has to succeed, so a
    // missing Global Definition counts as a choice of defaults and not as an error.
    writeConfigFile("AFE.cfg", R"({"Path Definition":{},"Algorithm Definition":{}})");
    AfePtr afe(CreateAFE(nullptr));
    LogCapture log;
    AfeConfigResult result;
    ASSERT_EQ(afe->configure(configuration(), &result), 1);
    // The 2 is numRefs from configuration(), passed through because the file offers nothing to
    // replace it.
    EXPECT_EQ(result.values[2], 2) << "the service's reference count stays";
    EXPECT_FALSE(log.contains("GlobalDefinitions:"));
    EXPECT_TRUE(log.contains("Automatic AEC/ABF Selection according to reference power : 1"));
    EXPECT_TRUE(log.contains("Enable ABF : 1"));
}

}  // namespace
