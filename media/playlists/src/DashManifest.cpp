#include "media/playlists/DashManifest.h"

#include <limits>
#include <sstream>

#include "media/common/FileDateUtil.h"
#include "media/common/Logger.h"
#include "media/common/StringUtil.h"

namespace Media {
namespace Sourcer {
namespace mpd {

using Common::LogEntry;
using Common::StringUtil;

const std::string MPD::TAG_NAME = "MPD";
const std::string Period::TAG_NAME = "Period";
const std::string AdaptationSet::TAG_NAME = "AdaptationSet";
const std::string Representation::TAG_NAME = "Representation";
const std::string BaseURL::TAG_NAME = "BaseURL";
const std::string SegmentBase::TAG_NAME = "SegmentBase";
const std::string SegmentList::TAG_NAME = "SegmentList";
const std::string SegmentURL::TAG_NAME = "SegmentURL";
const std::string Initialization::TAG_NAME = "Initialization";
const std::string SupplementalProperty::TAG_NAME = "SupplementalProperty";
const std::string SegmentTemplate::TAG_NAME = "SegmentTemplate";
const std::string SegmentTimeline::TAG_NAME = "SegmentTimeline";
const std::string SNode::TAG_NAME = "S";

const std::string AdaptationSet::ATTR_CONTENT_TYPE = "contentType";
const std::string AdaptationSet::CONTENT_TYPE_AUDIO = "audio";
const std::string AdaptationSet::ATTR_SELECTION_PRIORITY = "selectionPriority";
const std::string AdaptationSet::ATTR_ID = "id";
const std::string AdaptationSet::SWITCHABLE_ID_PROPERTY = "urn:mpeg:dash:adaptation-set-switching:2016";
const std::string SupplementalProperty::ATTR_SCHEME_ID_URI = "schemeIdUri";
const std::string SupplementalProperty::ATTR_VALUE = "value";
const std::string SNode::D_ATTRIBUTE = "d";
const std::string SNode::R_ATTRIBUTE = "r";
const std::string Representation::STREAM_NAME_SCHEME_ID_URI = "tag:lyrant.com,2019:dash:StreamName";

namespace {
const char *const kLiveProfile = "urn:mpeg:dash:profile:isoff-live";
const char *const kDynamic = "dynamic";
const char *const kNoStreamName = "STREAM_NAME_ABSENT";

// One formatted extraction; 0 without a leading number, the type's limit
// when out of range (the stream stores it).
template <typename T>
T streamNumber(const std::string &value) {
    std::istringstream in(value);
    T number = 0;
    in >> number;
    return number;
}

void logUnexpectedAttribute(const char *tag, const std::string &name) {
    Common::log(Common::LOG_WARN, LogEntry(tag, "setAttribute").add("unexpectedAttribute:", name));
}
}  // namespace

std::shared_ptr<Node> Node::createNode(const std::string &name) {
    if (name == MPD::TAG_NAME) return std::make_shared<MPD>();
    if (name == Period::TAG_NAME) return std::make_shared<Period>();
    if (name == AdaptationSet::TAG_NAME) return std::make_shared<AdaptationSet>();
    if (name == Representation::TAG_NAME) return std::make_shared<Representation>();
    if (name == BaseURL::TAG_NAME) return std::make_shared<BaseURL>();
    if (name == SegmentBase::TAG_NAME) return std::make_shared<SegmentBase>();
    if (name == SegmentList::TAG_NAME) return std::make_shared<SegmentList>();
    if (name == SegmentURL::TAG_NAME) return std::make_shared<SegmentURL>();
    if (name == Initialization::TAG_NAME) return std::make_shared<Initialization>();
    if (name == SupplementalProperty::TAG_NAME) return std::make_shared<SupplementalProperty>();
    if (name == SegmentTemplate::TAG_NAME) return std::make_shared<SegmentTemplate>();
    if (name == SegmentTimeline::TAG_NAME) return std::make_shared<SegmentTimeline>();
    if (name == SNode::TAG_NAME) return std::make_shared<SNode>();
    return nullptr;
}

void Node::processAttributes(const std::map<std::string, std::string> &attributes) {
    for (const auto &attribute : attributes) setAttribute(attribute.first, attribute.second);
}

void ContainerNode::rejectChild(const std::shared_ptr<Node> &child) const {
    const std::string tag = getName() == SNode::TAG_NAME ? "SNode" : getName();
    if (!child) {
        Common::log(Common::LOG_WARN, LogEntry(tag, "attachChild").add("reason", "nodeIsNULL"));
        return;
    }
    Common::log(Common::LOG_WARN,
                LogEntry(tag, "attachChild").add("reason", "unexpectedChildType").add("name", child->getName()));
}

void SupplementalProperty::setAttribute(const std::string &name, const std::string &value) {
    if (name == ATTR_SCHEME_ID_URI) mSchemeIdUri = value;
    else if (name == ATTR_VALUE) mPropertyValue = value;
}

void Initialization::setAttribute(const std::string &name, const std::string &value) {
    if (name == "range") mInitRange = value;
    else if (name == "sourceURL") mSourceURL = value;
}

void SegmentURL::setAttribute(const std::string &name, const std::string &value) {
    if (name == "media") mMediaURL = value;
    else if (name == "mediaRange") mMediaRange = value;
}

void SNode::setAttribute(const std::string &name, const std::string &value) {
    if (name == D_ATTRIBUTE) mD = streamNumber<int64_t>(value);
    else if (name == R_ATTRIBUTE) mR = streamNumber<int64_t>(value);
    else logUnexpectedAttribute("SNode", name);
}

void SegmentTimeline::setAttribute(const std::string &name, const std::string &) {
    logUnexpectedAttribute("SegmentTimeline", name);
}

void SegmentTimeline::attachChild(std::shared_ptr<Node> child) {
    if (child && child->getName() == SNode::TAG_NAME) mSNodes.push_back(dynamic_ptr_cast<SNode>(child));
    else rejectChild(child);
}

void SegmentTemplate::setAttribute(const std::string &name, const std::string &value) {
    const auto number = [&value]() { return StringUtil::convertString<long long>(value, 0); };
    if (name == "timescale") mTemplateTimescale = number();
    else if (name == "duration") mTemplateDuration = number();
    else if (name == "startNumber") mStartNumber = number();
    else if (name == "presentationTimeOffset") mPresentationTimeOffset = number();
    else if (name == "media") mMediaTemplate = value;
    else if (name == "initialization") mInitializationTemplate = value;
}

void SegmentTemplate::attachChild(std::shared_ptr<Node> child) {
    if (child && child->getName() == SegmentTimeline::TAG_NAME) mSegmentTimeline = dynamic_ptr_cast<SegmentTimeline>(child);
    else rejectChild(child);
}

void SegmentBase::setAttribute(const std::string &name, const std::string &value) {
    if (name == "indexRange") mIndexRange = value;
}

void SegmentBase::attachChild(std::shared_ptr<Node> child) {
    if (child && child->getName() == Initialization::TAG_NAME) mBaseInitialization = dynamic_ptr_cast<Initialization>(child);
    else rejectChild(child);
}

std::vector<Segment> SegmentBase::getSegments() const {
    std::vector<Segment> segments;
    if (mBaseInitialization) segments.push_back(mBaseInitialization->getSegment());
    segments.emplace_back("", mIndexRange, false);
    return segments;
}

void SegmentList::setAttribute(const std::string &name, const std::string &value) {
    if (name == "duration") mListDuration = streamNumber<int32_t>(value);
    else if (name == "timescale") mListTimescale = streamNumber<int32_t>(value);
}

void SegmentList::attachChild(std::shared_ptr<Node> child) {
    if (child && child->getName() == SegmentURL::TAG_NAME) mSegmentURLs.push_back(dynamic_ptr_cast<SegmentURL>(child));
    else if (child && child->getName() == Initialization::TAG_NAME) mListInitialization = dynamic_ptr_cast<Initialization>(child);
    else rejectChild(child);
}

std::vector<Segment> SegmentList::getSegments() const {
    std::vector<Segment> segments;
    if (mListInitialization) segments.push_back(mListInitialization->getSegment());
    for (const auto &url : mSegmentURLs) {
        Segment segment = url->getSegment();
        segment.setDuration(mListDuration, mListTimescale);
        segments.push_back(segment);
    }
    return segments;
}

void Representation::setAttribute(const std::string &name, const std::string &value) {
    if (name == "bandwidth") mBandwidth = streamNumber<int32_t>(value);
    else if (name == "audioSamplingRate") mAudioSamplingRate = streamNumber<int32_t>(value);
    else if (name == "codecs") mCodecs = value;
    else if (name == "qualityRanking") mQualityRanking = streamNumber<int32_t>(value);
    else if (name == "mimeType") mMimeType = value;
    else if (name == "id") mRepresentationId = value;
    else Common::log(Common::LOG_WARN, LogEntry("Representation", "setAttribute").add("reason", "unexpectedAttribute").add("name", name));
}

void Representation::attachChild(std::shared_ptr<Node> child) {
    const std::string name = child ? child->getName() : std::string();
    if (name == BaseURL::TAG_NAME) mBaseURL = dynamic_ptr_cast<BaseURL>(child);
    else if (name == SegmentBase::TAG_NAME) mSegmentBase = dynamic_ptr_cast<SegmentBase>(child);
    else if (name == SegmentList::TAG_NAME) mSegmentList = dynamic_ptr_cast<SegmentList>(child);
    else if (name == SupplementalProperty::TAG_NAME) mSupplementalProperties.push_back(dynamic_ptr_cast<SupplementalProperty>(child));
    else if (name == SegmentTemplate::TAG_NAME) mSegmentTemplate = dynamic_ptr_cast<SegmentTemplate>(child);
    else rejectChild(child);
}

std::vector<Segment> Representation::getSegments() const {
    std::vector<Segment> segments;
    if (mSegmentBase) segments = mSegmentBase->getSegments();
    if (mSegmentList) {
        const auto listed = mSegmentList->getSegments();
        segments.insert(segments.end(), listed.begin(), listed.end());
    }
    return segments;
}

std::string Representation::getStreamName() const {
    for (const auto &property : mSupplementalProperties) {
        if (property->getSchemeIdUri() == STREAM_NAME_SCHEME_ID_URI) return property->getValue();
    }
    return kNoStreamName;
}

void Representation::setSegmentTemplate(std::shared_ptr<SegmentTemplate> segmentTemplate) {
    if (mSegmentTemplate) {
        Common::log(Common::LOG_WARN, LogEntry("Representation", "setSegmentTemplate").addText("Segment template already set"));
        return;
    }
    mSegmentTemplate = std::move(segmentTemplate);
}

void AdaptationSet::setAttribute(const std::string &name, const std::string &value) {
    if (name == ATTR_CONTENT_TYPE) mContentType = value;
    else if (name == ATTR_SELECTION_PRIORITY) mSetSelectionPriority = streamNumber<int32_t>(value);
    else if (name == ATTR_ID) mSetId = streamNumber<int32_t>(value);
    else logUnexpectedAttribute("AdaptationSet", name);
}

void AdaptationSet::attachChild(std::shared_ptr<Node> child) {
    const std::string name = child ? child->getName() : std::string();
    if (name == Representation::TAG_NAME) {
        auto representation = dynamic_ptr_cast<Representation>(child);
        representation->setSelectionPriority(mSetSelectionPriority);
        mRepresentations.push_back(representation);
    } else if (name == SupplementalProperty::TAG_NAME) {
        mSetSupplementalProperties.push_back(dynamic_ptr_cast<SupplementalProperty>(child));
    } else if (name == SegmentTemplate::TAG_NAME) {
        mSetSegmentTemplate = dynamic_ptr_cast<SegmentTemplate>(child);
    } else {
        rejectChild(child);
    }
}

void AdaptationSet::onProcessNodeComplete() {
    for (const auto &representation : mRepresentations) representation->setSegmentTemplate(mSetSegmentTemplate);
}

std::vector<std::shared_ptr<Representation>> AdaptationSet::getAudioRepresentations() const {
    return isAudio() ? mRepresentations : std::vector<std::shared_ptr<Representation>>();
}

std::vector<std::shared_ptr<Representation>> AdaptationSet::removeAudioRepresentations() {
    std::vector<std::shared_ptr<Representation>> removed;
    if (isAudio()) removed.swap(mRepresentations);
    return removed;
}

void AdaptationSet::attachAudioRepresentations(std::vector<std::shared_ptr<Representation>> representations) {
    if (!isAudio()) return;
    mRepresentations.insert(mRepresentations.end(), representations.begin(), representations.end());
}

std::vector<long> AdaptationSet::getSwitchableIds() const {
    for (const auto &property : mSetSupplementalProperties) {
        if (property->getSchemeIdUri() == SWITCHABLE_ID_PROPERTY) {
            std::vector<long> ids;
            for (const auto &piece : StringUtil::splitToString(property->getValue(), ',')) {
                ids.push_back(StringUtil::convertString<long>(piece, 0));
            }
            return ids;
        }
    }
    return {};
}

void Period::setAttribute(const std::string &name, const std::string &value) {
    if (name == "duration") mPeriodDuration = value;
}

void Period::attachChild(std::shared_ptr<Node> child) {
    if (child && child->getName() == AdaptationSet::TAG_NAME) mAdaptationSets.push_back(dynamic_ptr_cast<AdaptationSet>(child));
    else rejectChild(child);
}

void MPD::setAttribute(const std::string &name, const std::string &value) {
    using Common::DateUtil;
    if (name == "profiles") mProfiles = value;
    else if (name == "type") mPresentationType = value;
    else if (name == "minimumUpdatePeriod") mMinimumUpdatePeriod = DateUtil::getDurationInSeconds(value);
    else if (name == "timeShiftBufferDepth") mTimeShiftBufferDepth = DateUtil::getDurationInSeconds(value);
    else if (name == "mediaPresentationDuration") mMediaPresentationDuration = DateUtil::getDurationInSeconds(value);
    else if (name == "availabilityStartTime") mAvailabilityStartTime = DateUtil::getDateInSeconds(value);
}

void MPD::attachChild(std::shared_ptr<Node> child) {
    if (child && child->getName() == Period::TAG_NAME) mPeriods.push_back(dynamic_ptr_cast<Period>(child));
    else rejectChild(child);
}

bool MPD::isLiveManifest() const {
    return mPresentationType == kDynamic && mMinimumUpdatePeriod >= 0.0 &&
           mProfiles.find(kLiveProfile) != std::string::npos;
}

}  // namespace mpd
}  // namespace Sourcer
}  // namespace Media
