#include "traitkit/OtaCapability.h"

#include <array>

namespace smarthome {

namespace {

constexpr std::array<const char*, 9> STATE_TEXTS = {
    "UNKNOWN",         "NORMAL",           "DOWNLOAD_READY",     "DOWNLOAD_IN_PROGRESS", "DOWNLOAD_PAUSED",
    "DOWNLOAD_COMPLETE", "WAITING_TO_UPGRADE", "COUNT_DOWN", "WAIT_FOR_MORE"};

constexpr char SCHEMA[] =
    "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
    "#r.notifyUpdate{updateAttributes:{},matchAttributes:{},imageId:#s}{}"
    "#r.startDownload{updateAttributes:{},matchAttributes:{},imageId:#s,imageUri:#s,installDelay:#n}{}"
    "#r.resumeDownload{updateAttributes:{},matchAttributes:{},imageId:#s,imageUri:#s,installDelay:#n}{}"
    "#r.pauseDownload{imageId:#s}{}#r.configUpdate{installDelay:#n}{}#r.cancelUpdate{imageId:#s}{}"
    "#r.ReportState{}{}";

}  // namespace

std::string OtaCapability::OtaState::toString() const {
    const auto index = static_cast<size_t>(mState);
    return mState >= 0 && index < STATE_TEXTS.size() ? STATE_TEXTS[index] : STATE_TEXTS[UNKNOWN];
}

const char* const OtaCapability::UpdateAttributes::kKeys[5] = {
    UpdateAttributeParams::kVid, UpdateAttributeParams::kPid, UpdateAttributeParams::kVer,
    UpdateAttributeParams::kHwVer, UpdateAttributeParams::kExtra};

std::string* OtaCapability::UpdateAttributes::field(const std::string& key) {
    std::string* const fields[] = {&vid, &pid, &ver, &hw_ver, &extra};
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        if (key == kKeys[i]) {
            return fields[i];
        }
    }
    return nullptr;
}

const std::string& OtaCapability::UpdateAttributes::getAttribute(const std::string& key) const {
    const std::string* found = const_cast<UpdateAttributes*>(this)->field(key);
    return found != nullptr ? *found : unknownValue;
}

bool OtaCapability::UpdateAttributes::setAttribute(const std::string& key, const std::string& value) {
    std::string* found = field(key);
    if (found == nullptr) {
        return false;
    }
    *found = value;
    return true;
}

bool OtaCapability::UpdateAttributes::operator==(const UpdateAttributes& other) const {
    return vid == other.vid && pid == other.pid && ver == other.ver && hw_ver == other.hw_ver && extra == other.extra;
}

OtaCapability::State::State() : BaseState(true), timeOfSample(CapClock::now()) {}

OtaCapability::State::State(const State& other)
        : BaseState(true),
          timeOfSample(other.timeOfSample),
          otaState(other.otaState),
          otaStatePrevious(other.otaStatePrevious),
          updateAttributes(other.updateAttributes) {}

OtaCapability::State::~State() = default;

bool OtaCapability::State::operator==(const State& other) const {
    return otaState == other.otaState && otaStatePrevious == other.otaStatePrevious &&
           timeOfSample == other.timeOfSample && updateAttributes == other.updateAttributes;
}

bool OtaCapability::State::setUpdateAttributes(const UpdateAttributes& given) {
    bool changed = false;
    for (const char* key : UpdateAttributes::kKeys) {
        const std::string& value = given.getAttribute(key);
        if (updateAttributes.getAttribute(key) != value) {
            updateAttributes.setAttribute(key, value);
            changed = true;
        }
    }
    return changed;
}

void OtaCapability::State::clearUpdateAttributes() {
    for (const char* key : UpdateAttributes::kKeys) {
        updateAttributes.setAttribute(key, "");
    }
}

std::unordered_map<std::string, std::string> OtaCapability::State::getUpdateAttributesMap() {
    std::unordered_map<std::string, std::string> blank;
    for (const char* key : UpdateAttributes::kKeys) {
        blank[key] = "";
    }
    return blank;
}

std::string OtaCapability::State::toString() const {
    const auto& a = updateAttributes;
    return "otaState=" + otaState.toString() + ",otaStatePrevious=" + otaStatePrevious.toString() +
           ",updateAttributes={vid=" + a.getAttribute(UpdateAttributeParams::kVid) +
           ",pid=" + a.getAttribute(UpdateAttributeParams::kPid) + ",ver=" + a.getAttribute(UpdateAttributeParams::kVer) +
           ",hwVer=" + a.getAttribute(UpdateAttributeParams::kHwVer) +
           ",extra=" + a.getAttribute(UpdateAttributeParams::kExtra) +
           "},timeOfSample=" + std::to_string(timeOfSample.time_since_epoch().count());
}

Schema OtaCapability::getSchema() {
    return Schema(Capability::toClassName(Capability::Name::OtaCapability) + SCHEMA);
}

}  // namespace smarthome
