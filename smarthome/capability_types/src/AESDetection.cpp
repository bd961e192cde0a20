#include "traitkit/AESDetection.h"

#include <limits>

#include "hearthbase/StringUtils.h"
#include "traitkit/CapMetricsHelper.h"
#include "traitkit/CapSmartHomeLogger.h"
#include "traitkit/OrlinPropertySchema.h"

namespace smarthome {

namespace {

// Loggers are never destroyed: threads may still log while the process exits.
const CapSmartHomeLogger& MODES_LOGGER = *new CapSmartHomeLogger("AESDetectionModes");
const CapSmartHomeLogger& STATE_LOGGER = *new CapSmartHomeLogger("AESDetectionState");
const CapSmartHomeLogger& STATES_LOGGER = *new CapSmartHomeLogger("AESDetectionStates");

constexpr char ENABLED_TEXT[] = "ENABLED";
constexpr char DISABLED_TEXT[] = "DISABLED";
constexpr char DETECTED_TEXT[] = "DETECTED";
constexpr char NOT_DETECTED_TEXT[] = "NOT_DETECTED";
constexpr char OVERALL_MODE_KEY[] = "overallMode";
constexpr char CLOUD_VERIFICATION_MODE_KEY[] = "cloudVerificationMode";
constexpr char MEDIA_TYPE[] = "PELLORAX";
constexpr char TIME_OF_SAMPLE[] = "timeOfSample";
constexpr char UNCERTAINTY[] = "uncertaintyInMilliseconds";
constexpr char VALUE[] = "value";
constexpr char MEDIA[] = "media";
constexpr char MISSING_MEDIA_METRIC[] = "Metric_AED_Num_MissingMediaMetadata";
constexpr char METRIC_SOURCE[] = "CapabilityInstance";
constexpr int64_t MICROS_PER_MILLI = 1000;

// The text between the first and the last character ("" when there is none).
std::string inner(const std::string& text) { return text.size() < 2 ? "" : text.substr(1, text.size() - 2); }

const JsonValue* member(const JsonValue& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto found = object.FindMember(key);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// `text` at its first `separator`: false when there is none.
bool cut(const std::string& text, char separator, std::string& name, std::string& value) {
    const auto at = text.find(separator);
    if (at == std::string::npos) {
        return false;
    }
    name = text.substr(0, at);
    value = text.substr(at + 1);
    return true;
}

// The pieces of a map's stored text that name an event the process's
// store supports: `apply(event, stored text)` for each.
template <typename Apply>
void forStoredEntries(const std::string& text, Apply apply) {
    if (text.empty()) {
        return;
    }
    for (const auto& piece : StringUtils::split(inner(text), std::string(", "))) {
        const auto parts = StringUtils::split(piece, std::string("="));
        if (parts.size() != 2) {
            continue;
        }
        const AESEvent event = AESEventStore::createEventByKey(parts[0], "");
        if (AESEventStore::getInstance().isSupportedEvent(event)) {
            apply(event, parts[1]);
        }
    }
}

// The map's entries to a set: entries of other events go, new ones get
// `make()`.
template <typename Map, typename Make>
void followEvents(Map& map, const AESEventSet& events, Make make) {
    for (auto entry = map.begin(); entry != map.end();) {
        entry = events.count(entry->first) == 0 ? map.erase(entry) : std::next(entry);
    }
    for (const auto& event : events) {
        if (map.count(event) == 0) {
            map.emplace(event, make());
        }
    }
}

template <typename Map>
std::string mapText(const Map& map) {
    std::string text = "{";
    bool first = true;
    for (const auto& entry : map) {
        text += (first ? "" : ", ") + entry.first.key + "=" + entry.second->toString();
        first = false;
    }
    return text + "}";
}

// An integer member that fits 32 bits, or nullptr.
bool int32Member(const JsonValue& object, const char* key, int64_t& out) {
    const JsonValue* value = member(object, key);
    if (value == nullptr || !value->IsInt()) {
        return false;
    }
    out = value->GetInt();
    return true;
}

}  // namespace

std::string AESUtility::toString(Mode mode) { return mode == ENABLED ? ENABLED_TEXT : DISABLED_TEXT; }

std::string AESUtility::toString(ModeType type) {
    switch (type) {
        case OVERALL_MODE:
            return OVERALL_MODE_KEY;
        case CLOUD_VERIFICATION_MODE:
            return CLOUD_VERIFICATION_MODE_KEY;
    }
    return "";
}

std::string AESUtility::toString(Detection detection) {
    switch (detection) {
        case DETECTED:
            return DETECTED_TEXT;
        case NOT_DETECTED:
            return NOT_DETECTED_TEXT;
    }
    return "";
}

std::shared_ptr<AESUtility::Mode> AESUtility::validModeFromString(const std::string& text) {
    if (text == ENABLED_TEXT) {
        return std::make_shared<Mode>(ENABLED);
    }
    if (text == DISABLED_TEXT) {
        return std::make_shared<Mode>(DISABLED);
    }
    return nullptr;
}

std::shared_ptr<AESUtility::Detection> AESUtility::detectionFromString(const std::string& text) {
    if (text == DETECTED_TEXT) {
        return std::make_shared<Detection>(DETECTED);
    }
    if (text == NOT_DETECTED_TEXT) {
        return std::make_shared<Detection>(NOT_DETECTED);
    }
    return nullptr;
}

std::unique_ptr<JsonDocument> AESMediaMetadata::toJsonObject() const {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember("type", jsonString(MEDIA_TYPE, allocator), allocator);
    document->AddMember("id", jsonString(mId, allocator), allocator);
    return document;
}

std::string AESMediaMetadata::toString() const { return std::string("{type>") + MEDIA_TYPE + "--id>" + mId + "}"; }

AESMediaMetadata AESMediaMetadata::fromStringRep(const std::string& text) {
    AESMediaMetadata media;
    for (const auto& piece : StringUtils::split(inner(text), std::string("--"))) {
        const auto parts = StringUtils::split(piece, '>');
        if (parts.size() >= 2 && parts[0] == "id") {
            media.setId(parts[1]);
        }
    }
    return media;
}

std::unique_ptr<JsonDocument> AESDetectionMode::toJsonObject() const {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember(OVERALL_MODE_KEY, jsonString(AESUtility::toString(mOverallMode), allocator), allocator);
    document->AddMember(CLOUD_VERIFICATION_MODE_KEY, jsonString(AESUtility::toString(mCloudVerificationMode), allocator),
                        allocator);
    return document;
}

std::string AESDetectionMode::toString() const {
    return std::string("{") + OVERALL_MODE_KEY + ":" + AESUtility::toString(mOverallMode) + "; " +
           CLOUD_VERIFICATION_MODE_KEY + ":" + AESUtility::toString(mCloudVerificationMode) + "}";
}

AESDetectionMode AESDetectionMode::fromStringRep(const std::string& text) {
    AESDetectionMode mode(AESUtility::DISABLED, AESUtility::DISABLED);
    for (const auto& piece : StringUtils::split(inner(text), std::string("; "))) {
        std::string name;
        std::string value;
        if (!cut(piece, ':', name, value) || value != ENABLED_TEXT) {
            continue;
        }
        if (name == OVERALL_MODE_KEY) {
            mode.setOverallMode(AESUtility::ENABLED);
        } else if (name == CLOUD_VERIFICATION_MODE_KEY) {
            mode.setCloudVerificationMode(AESUtility::ENABLED);
        }
    }
    return mode;
}

AESDetectionModes::AESDetectionModes(const AESEventSet& events, const CapTimePoint& timeOfSample)
        : mTimeOfSample(timeOfSample) {
    updateSupportedEvents(events);
}

AESDetectionModes::AESDetectionModes(const AESEventSet& events) : AESDetectionModes(events, CapClock::now()) {}

void AESDetectionModes::updateSupportedEvents(const AESEventSet& events) {
    if (&events != &mSupportedEvents) {
        mSupportedEvents = events;
    }
    followEvents(mDetectionModes, mSupportedEvents,
                 [] { return std::make_shared<AESDetectionMode>(AESUtility::DISABLED, AESUtility::DISABLED); });
}

bool AESDetectionModes::updateEventDetectionMode(const AESEvent& event, const JsonValue& modes) {
    const auto entry = mDetectionModes.find(event);
    if (entry == mDetectionModes.end()) {
        return false;
    }
    bool changed = false;
    const auto apply = [&](const char* key, AESUtility::Mode current, void (AESDetectionMode::*set)(AESUtility::Mode)) {
        const JsonValue* text = member(modes, key);
        if (text == nullptr || !text->IsString()) {
            return;
        }
        const auto mode = AESUtility::validModeFromString(text->GetString());
        if (!mode) {
            MODES_LOGGER.e("%s:updateDetectionMode:InvalidValue=%s", "updateEventDetectionMode", text->GetString());
            return;
        }
        if (*mode != current) {
            (entry->second.get()->*set)(*mode);
            changed = true;
        }
    };
    apply(OVERALL_MODE_KEY, entry->second->getOverallMode(), &AESDetectionMode::setOverallMode);
    apply(CLOUD_VERIFICATION_MODE_KEY, entry->second->getCloudVerificationMode(),
          &AESDetectionMode::setCloudVerificationMode);
    return changed;
}

bool AESDetectionModes::setDetectionMode(const JsonValue& request) {
    bool changed = false;
    for (const auto& event : AESEventStore::getInstance().getSupportedEvents()) {
        const JsonValue* modes = member(request, event.key.c_str());
        if (modes != nullptr && modes->IsObject() && updateEventDetectionMode(event, *modes)) {
            changed = true;
        }
    }
    if (!changed) {
        return false;
    }
    mTimeOfSample = CapClock::now();
    const JsonValue* time = member(request, TIME_OF_SAMPLE);
    if (time != nullptr && time->IsString()) {
        OrlinPropertySchema::getTimeFromString(time->GetString(), mTimeOfSample);
    }
    const JsonValue* uncertainty = member(request, UNCERTAINTY);
    if (uncertainty != nullptr && uncertainty->IsInt64()) {
        mUncertaintyInMilliseconds = uncertainty->GetInt64();
    }
    return true;
}

std::shared_ptr<AESDetectionMode> AESDetectionModes::getDetectionMode(const AESEvent& event) const {
    const auto entry = mDetectionModes.find(event);
    return entry == mDetectionModes.end() ? nullptr : entry->second;
}

std::shared_ptr<JsonDocument> AESDetectionModes::toJsonObject() const {
    auto document = std::make_shared<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    for (const auto& entry : mDetectionModes) {
        JsonValue modes(*entry.second->toJsonObject(), allocator);
        document->AddMember(jsonString(entry.first.key, allocator), modes, allocator);
    }
    return document;
}

std::string AESDetectionModes::toString() const { return mapText(mDetectionModes); }

AESDetectionModes AESDetectionModes::fromStringRep(const std::string& text, const AESEventSet& events) {
    AESDetectionModes modes(events, CapClock::now());
    forStoredEntries(text, [&](const AESEvent& event, const std::string& stored) {
        modes.mDetectionModes[event] = std::make_shared<AESDetectionMode>(AESDetectionMode::fromStringRep(stored));
    });
    return modes;
}

AESDetectionState::AESDetectionState(AESUtility::Detection detection, const AESMediaMetadata& mediaMetadata)
        : mDetection(detection), mMediaMetadata(mediaMetadata), mTimeOfSample(CapClock::now()) {}

AESDetectionState::AESDetectionState(AESUtility::Detection detection)
        : AESDetectionState(detection, AESMediaMetadata("")) {}

std::unique_ptr<JsonDocument> AESDetectionState::toJsonObject() const {
    auto document = std::make_unique<JsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    document->AddMember(VALUE, jsonString(AESUtility::toString(mDetection), allocator), allocator);
    if (mMediaMetadata.isValid()) {
        JsonValue media(*mMediaMetadata.toJsonObject(), allocator);
        document->AddMember(MEDIA, media, allocator);
    } else if (mVerified) {
        STATE_LOGGER.e("%s:reason=VerifiedEventMissingMedia", __func__);
        CapMetricsHelper::recordCounter(MISSING_MEDIA_METRIC, 1, METRIC_SOURCE);
    }
    return document;
}

std::string AESDetectionState::toString() const {
    std::string text = std::string("{") + VALUE + ":" + AESUtility::toString(mDetection) + "; ";
    if (mMediaMetadata.isValid()) {
        text += std::string(MEDIA) + ":" + mMediaMetadata.toString() + "; ";
    }
    return text + TIME_OF_SAMPLE + ":" + OrlinPropertySchema::getTimestamp(mTimeOfSample) + "}";
}

AESDetectionState AESDetectionState::fromStringRep(const std::string& text) {
    AESDetectionState state(AESUtility::NOT_DETECTED);
    for (const auto& piece : StringUtils::split(inner(text), std::string("; "))) {
        std::string name;
        std::string value;
        if (!cut(piece, ':', name, value)) {
            continue;
        }
        if (name == VALUE) {
            if (const auto detection = AESUtility::detectionFromString(value)) {
                state.mDetection = *detection;
            }
        } else if (name == MEDIA) {
            state.mMediaMetadata = AESMediaMetadata::fromStringRep(value);
        } else if (name == TIME_OF_SAMPLE && !OrlinPropertySchema::getTimeFromString(value, state.mTimeOfSample)) {
            STATE_LOGGER.w("%s:event=ParsingFailedForTimeOfSample: %s, reason=NotInRFC3339Format, "
                           "action=ParseAsUnsignedInt",
                           __func__, value.c_str());
            unsigned long long millis = 0;
            // A count microseconds cannot hold keeps the default.
            if (StringUtils::stringToUInt64(value.c_str(), &millis, 10) &&
                millis <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max() / MICROS_PER_MILLI)) {
                state.mTimeOfSample =
                    CapTimePoint(std::chrono::microseconds(static_cast<int64_t>(millis) * MICROS_PER_MILLI));
            }
        }
    }
    return state;
}

AESDetectionStates::AESDetectionStates(const AESEventSet& events) { updateSupportedEvents(events); }

void AESDetectionStates::updateSupportedEvents(const AESEventSet& events) {
    if (&events != &mSupportedEvents) {
        mSupportedEvents = events;
    }
    followEvents(mDetectionStates, mSupportedEvents,
                 [] { return std::make_shared<AESDetectionState>(AESUtility::NOT_DETECTED); });
}

bool AESDetectionStates::updateDetectionState(const AESEvent& event, const JsonValue& report, bool verified) {
    const auto entry = mDetectionStates.find(event);
    if (entry == mDetectionStates.end()) {
        STATES_LOGGER.w("%s:reason=nullDetectionState", __func__);
        return false;
    }
    const JsonValue* value = member(report, VALUE);
    if (value == nullptr) {
        STATES_LOGGER.w("%s:reason=unsupportedEvent", __func__);
        return false;
    }
    CapTimePoint sampled = CapClock::now();
    const JsonValue* time = member(report, TIME_OF_SAMPLE);
    if (time != nullptr && time->IsString()) {
        OrlinPropertySchema::getTimeFromString(time->GetString(), sampled);
    }
    const auto detection = value->IsString() ? AESUtility::detectionFromString(value->GetString()) : nullptr;
    if (!detection) {
        STATES_LOGGER.w("%s:reason=nullDetection", __func__);
        return false;
    }
    AESDetectionState& state = *entry->second;
    const bool changed = *detection != state.getDetection();
    if (changed) {
        state.setDetection(*detection, sampled);
    } else {
        state.setTimeOfSample(sampled);
    }
    int64_t uncertainty = 0;
    if (int32Member(report, UNCERTAINTY, uncertainty)) {
        state.setUncertaintyInMilliseconds(uncertainty);
    }
    const JsonValue* media = member(report, MEDIA);
    state.setMediaMetadataId(media != nullptr && media->IsString() ? media->GetString() : "");
    state.setVerified(verified);
    return changed;
}

std::string AESDetectionStates::toString() const { return mapText(mDetectionStates); }

AESDetectionStates AESDetectionStates::fromStringRep(const std::string& text, const AESEventSet& events) {
    AESDetectionStates states(events);
    forStoredEntries(text, [&](const AESEvent& event, const std::string& stored) {
        states.mDetectionStates[event] = std::make_shared<AESDetectionState>(AESDetectionState::fromStringRep(stored));
    });
    return states;
}

}  // namespace smarthome
