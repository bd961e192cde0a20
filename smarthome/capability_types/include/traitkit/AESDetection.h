/* The values of the acoustic event sensor: modes and detections with
 * their texts, the media record of a detection, the detection modes of
 * each supported event and the last detection of each, with the stored
 * text forms the capability database keeps and their parsers. */
#ifndef TRAITKIT_AES_DETECTION_H
#define TRAITKIT_AES_DETECTION_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "hearthbase/JsonValue.h"
#include "traitkit/AESEventStore.h"
#include "traitkit/CapClock.h"
#include "traitkit_export.h"

namespace smarthome {

class TRAITKIT_EXPORT AESUtility {
public:
    enum Mode : int32_t { ENABLED = 0, DISABLED = 1 };
    enum ModeType : int32_t { OVERALL_MODE = 0, CLOUD_VERIFICATION_MODE = 1 };
    enum Detection : int32_t { DETECTED = 0, NOT_DETECTED = 1 };

    // "ENABLED" for 0, "DISABLED" for every other value.
    static std::string toString(Mode mode);
    // "" for a value outside the tables.
    static std::string toString(ModeType type);
    static std::string toString(Detection detection);
    // Empty for a text that is none.
    static std::shared_ptr<Mode> validModeFromString(const std::string& text);
    static std::shared_ptr<Detection> detectionFromString(const std::string& text);
};

// The media record of a detection; valid with an id.
class TRAITKIT_EXPORT AESMediaMetadata {
public:
    explicit AESMediaMetadata(std::string id = "") : mId(std::move(id)) {}
    void setId(const std::string& id) { mId = id; }
    const std::string& getId() const { return mId; }
    bool isValid() const { return !mId.empty(); }
    // {"type":"PELLORAX","id":<id>}
    std::unique_ptr<JsonDocument> toJsonObject() const;
    // {type>PELLORAX--id><id>}
    std::string toString() const;
    static AESMediaMetadata fromStringRep(const std::string& text);

private:
    std::string mId;
};

class TRAITKIT_EXPORT AESDetectionMode {
public:
    AESDetectionMode(AESUtility::Mode overallMode, AESUtility::Mode cloudVerificationMode)
            : mOverallMode(overallMode), mCloudVerificationMode(cloudVerificationMode) {}
    AESUtility::Mode getOverallMode() const { return mOverallMode; }
    AESUtility::Mode getCloudVerificationMode() const { return mCloudVerificationMode; }
    void setOverallMode(AESUtility::Mode mode) { mOverallMode = mode; }
    void setCloudVerificationMode(AESUtility::Mode mode) { mCloudVerificationMode = mode; }
    std::unique_ptr<JsonDocument> toJsonObject() const;
    // {overallMode:ENABLED; cloudVerificationMode:DISABLED}
    std::string toString() const;
    // A mode stays DISABLED unless its piece says ENABLED.
    static AESDetectionMode fromStringRep(const std::string& text);

private:
    AESUtility::Mode mOverallMode;
    AESUtility::Mode mCloudVerificationMode;
};

// The modes of every supported event (one entry each).
class TRAITKIT_EXPORT AESDetectionModes {
public:
    using Map = std::unordered_map<AESEvent, std::shared_ptr<AESDetectionMode>, AESEventHash>;

    AESDetectionModes(const AESEventSet& events, const CapTimePoint& timeOfSample);
    explicit AESDetectionModes(const AESEventSet& events);

    // Entries of events no longer given go, new events start DISABLED.
    void updateSupportedEvents(const AESEventSet& events);
    // {"<key>": {"overallMode": ..., "cloudVerificationMode": ...}, ...,
    // "timeOfSample"?, "uncertaintyInMilliseconds"?}; whether a mode changed.
    bool setDetectionMode(const JsonValue& request);
    bool updateEventDetectionMode(const AESEvent& event, const JsonValue& modes);
    std::shared_ptr<AESDetectionMode> getDetectionMode(const AESEvent& event) const;
    const Map& getDetectionModes() const { return mDetectionModes; }
    const AESEventSet& getSupportedEvents() const { return mSupportedEvents; }
    CapTimePoint getTimeOfSample() const { return mTimeOfSample; }
    void setTimeOfSample(const CapTimePoint& time) { mTimeOfSample = time; }
    int64_t getUncertaintyInMilliseconds() const { return mUncertaintyInMilliseconds; }
    void setUncertaintyInMilliseconds(int64_t milliseconds) { mUncertaintyInMilliseconds = milliseconds; }
    std::shared_ptr<JsonDocument> toJsonObject() const;
    // {<key>=<mode>, ...}
    std::string toString() const;
    // Entries only for events the process's event store supports.
    static AESDetectionModes fromStringRep(const std::string& text, const AESEventSet& events);

private:
    AESEventSet mSupportedEvents;
    Map mDetectionModes;
    CapTimePoint mTimeOfSample;
    int64_t mUncertaintyInMilliseconds = 0;
};

// The last detection of one event.
class TRAITKIT_EXPORT AESDetectionState {
public:
    static constexpr int64_t kDefaultUncertaintyMillis = 10000;

    AESDetectionState(AESUtility::Detection detection, const AESMediaMetadata& mediaMetadata);
    explicit AESDetectionState(AESUtility::Detection detection);

    AESUtility::Detection getDetection() const { return mDetection; }
    void setDetection(AESUtility::Detection detection, const CapTimePoint& timeOfSample) {
        mDetection = detection;
        mTimeOfSample = timeOfSample;
    }
    CapTimePoint getTimeOfSample() const { return mTimeOfSample; }
    void setTimeOfSample(const CapTimePoint& time) { mTimeOfSample = time; }
    int64_t getUncertaintyInMilliseconds() const { return mUncertaintyInMilliseconds; }
    void setUncertaintyInMilliseconds(int64_t milliseconds) { mUncertaintyInMilliseconds = milliseconds; }
    const AESMediaMetadata& getMediaMetadata() const { return mMediaMetadata; }
    void setMediaMetadataId(const std::string& id) { mMediaMetadata.setId(id); }
    bool isVerified() const { return mVerified; }
    void setVerified(bool verified) { mVerified = verified; }

    // {"value": ..., "media"?: ...}; a verified detection without media is
    // counted.
    std::unique_ptr<JsonDocument> toJsonObject() const;
    // {value:DETECTED; media:<media>; timeOfSample:<RFC 3339>}
    std::string toString() const;
    static AESDetectionState fromStringRep(const std::string& text);

private:
    AESUtility::Detection mDetection;
    AESMediaMetadata mMediaMetadata;
    CapTimePoint mTimeOfSample;
    int64_t mUncertaintyInMilliseconds = kDefaultUncertaintyMillis;
    bool mVerified = false;
};

// The last detection of every supported event (one entry each).
class TRAITKIT_EXPORT AESDetectionStates {
public:
    using Map = std::unordered_map<AESEvent, std::shared_ptr<AESDetectionState>, AESEventHash>;

    explicit AESDetectionStates(const AESEventSet& events);

    void updateSupportedEvents(const AESEventSet& events);
    // A detector report {"value", "timeOfSample"?, "uncertaintyInMilliseconds"?,
    // "media"?}; whether the detection changed.
    bool updateDetectionState(const AESEvent& event, const JsonValue& report, bool verified);
    const Map& getDetectionStates() const { return mDetectionStates; }
    const AESEventSet& getSupportedEvents() const { return mSupportedEvents; }
    // {<key>=<state>, ...}
    std::string toString() const;
    // Entries only for events the process's event store supports.
    static AESDetectionStates fromStringRep(const std::string& text, const AESEventSet& events);

private:
    Map mDetectionStates;
    AESEventSet mSupportedEvents;
};

}  // namespace smarthome

#endif
