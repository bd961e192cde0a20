// The in-memory form of a DASH manifest (MPD): one object per recognised
// element, parent owning children. Only the elements and attributes the
// playlist builder reads are kept; everything else is dropped.
#ifndef MEDIA_PLAYLISTS_DASH_MANIFEST_H
#define MEDIA_PLAYLISTS_DASH_MANIFEST_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lyrant_media_export.h"

namespace Media {
namespace Sourcer {

struct LYRANT_MEDIA_EXPORT Segment {
    Segment(const std::string &url, const std::string &byteRange, bool isInitSegment)
        : url(url), byteRange(byteRange), isInitSegment(isInitSegment) {}
    void setDuration(long duration, long timescale) {
        durationSeconds = timescale != 0 ? static_cast<double>(duration) / static_cast<double>(timescale) : 0.0;
    }

    std::string url;
    std::string byteRange;
    double durationSeconds = 0.0;
    bool isInitSegment;
};

namespace mpd {

class LYRANT_MEDIA_EXPORT Node {
public:
    explicit Node(const std::string &name) : mElementName(name) {}
    virtual ~Node() = default;
    virtual void setAttribute(const std::string & /*name*/, const std::string & /*value*/) {}

    static std::shared_ptr<Node> createNode(const std::string &name);
    std::string getName() const { return mElementName; }
    void processAttributes(const std::map<std::string, std::string> &attributes);

private:
    std::string mElementName;
};

template <typename T>
std::shared_ptr<T> dynamic_ptr_cast(const std::shared_ptr<Node> &node) {
    return std::dynamic_pointer_cast<T>(node);
}

class LYRANT_MEDIA_EXPORT ContainerNode : public Node {
public:
    explicit ContainerNode(const std::string &name) : Node(name) {}
    virtual void attachChild(std::shared_ptr<Node> child) = 0;
    virtual void onProcessNodeComplete() {}

protected:
    // Logs an empty or unexpected child under this container's tag.
    void rejectChild(const std::shared_ptr<Node> &child) const;
};

class LYRANT_MEDIA_EXPORT TextNode : public Node {
public:
    explicit TextNode(const std::string &name) : Node(name) {}
    virtual void setText(const std::string &text) = 0;
};

class LYRANT_MEDIA_EXPORT BaseURL : public TextNode {
public:
    static const std::string TAG_NAME;
    BaseURL() : TextNode(TAG_NAME) {}
    void setText(const std::string &text) override { mURL += text; }
    std::string getURL() const { return mURL; }

private:
    std::string mURL;
};

class LYRANT_MEDIA_EXPORT SupplementalProperty : public Node {
public:
    static const std::string TAG_NAME;
    static const std::string ATTR_SCHEME_ID_URI;
    static const std::string ATTR_VALUE;
    SupplementalProperty() : Node(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    std::string getSchemeIdUri() const { return mSchemeIdUri; }
    std::string getValue() const { return mPropertyValue; }

private:
    std::string mSchemeIdUri;
    std::string mPropertyValue;
};

class LYRANT_MEDIA_EXPORT Initialization : public Node {
public:
    static const std::string TAG_NAME;
    Initialization() : Node(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    Segment getSegment() const { return Segment(mSourceURL, mInitRange, true); }

private:
    std::string mInitRange;
    std::string mSourceURL;
};

class LYRANT_MEDIA_EXPORT SegmentURL : public Node {
public:
    static const std::string TAG_NAME;
    SegmentURL() : Node(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    Segment getSegment() const { return Segment(mMediaURL, mMediaRange, false); }

private:
    std::string mMediaURL;
    std::string mMediaRange;
};

class LYRANT_MEDIA_EXPORT SNode : public Node {
public:
    static const std::string TAG_NAME;
    static const std::string D_ATTRIBUTE;
    static const std::string R_ATTRIBUTE;
    SNode() : Node(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    int64_t getDValue() const { return mD; }
    int64_t getRValue() const { return mR; }

private:
    int64_t mD = 0;
    int64_t mR = 0;
};

class LYRANT_MEDIA_EXPORT SegmentTimeline : public ContainerNode {
public:
    static const std::string TAG_NAME;
    SegmentTimeline() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    std::vector<std::shared_ptr<SNode>> getSNodes() const { return mSNodes; }

private:
    std::vector<std::shared_ptr<SNode>> mSNodes;
};

class LYRANT_MEDIA_EXPORT SegmentTemplate : public ContainerNode {
public:
    static const std::string TAG_NAME;
    SegmentTemplate() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    int64_t getTimescale() const { return mTemplateTimescale; }
    int64_t getDuration() const { return mTemplateDuration; }
    int64_t getStartNumber() const { return mStartNumber; }
    int64_t getPresentationTimeOffset() const { return mPresentationTimeOffset; }
    std::string getMedia() const { return mMediaTemplate; }
    std::string getInitialization() const { return mInitializationTemplate; }
    std::shared_ptr<SegmentTimeline> getSegmentTimeline() const { return mSegmentTimeline; }

private:
    int64_t mTemplateTimescale = 1;
    int64_t mTemplateDuration = 0;
    int64_t mStartNumber = 1;
    int64_t mPresentationTimeOffset = 0;
    std::string mMediaTemplate;
    std::string mInitializationTemplate;
    std::shared_ptr<SegmentTimeline> mSegmentTimeline;
};

class LYRANT_MEDIA_EXPORT SegmentBase : public ContainerNode {
public:
    static const std::string TAG_NAME;
    SegmentBase() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    std::vector<Segment> getSegments() const;

private:
    std::shared_ptr<Initialization> mBaseInitialization;
    std::string mIndexRange;
};

class LYRANT_MEDIA_EXPORT SegmentList : public ContainerNode {
public:
    static const std::string TAG_NAME;
    SegmentList() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    std::vector<Segment> getSegments() const;

private:
    std::vector<std::shared_ptr<SegmentURL>> mSegmentURLs;
    std::shared_ptr<Initialization> mListInitialization;
    int32_t mListDuration = 0;
    int32_t mListTimescale = 1;
};

class LYRANT_MEDIA_EXPORT Representation : public ContainerNode {
public:
    static const std::string TAG_NAME;
    static const std::string STREAM_NAME_SCHEME_ID_URI;
    Representation() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;

    long getBandwidth() const { return mBandwidth; }
    long getSamplingRate() const { return mAudioSamplingRate; }
    long getQualityRanking() const { return mQualityRanking; }
    long getSelectionPriority() const { return mSelectionPriority; }
    void setSelectionPriority(long priority) { mSelectionPriority = static_cast<int32_t>(priority); }
    std::string getCodecs() const { return mCodecs; }
    std::string getMimeType() const { return mMimeType; }
    std::string getId() const { return mRepresentationId; }
    std::string getBaseURL() const { return mBaseURL ? mBaseURL->getURL() : std::string(); }
    std::vector<Segment> getSegments() const;
    std::string getStreamName() const;
    std::shared_ptr<SegmentTemplate> getSegmentTemplate() const { return mSegmentTemplate; }
    void setSegmentTemplate(std::shared_ptr<SegmentTemplate> segmentTemplate);

private:
    int32_t mBandwidth = 0;
    int32_t mAudioSamplingRate = -1;
    std::string mCodecs;
    int32_t mQualityRanking = -1;
    int32_t mSelectionPriority = -1;
    std::string mMimeType;
    std::string mRepresentationId;
    std::shared_ptr<BaseURL> mBaseURL;
    std::shared_ptr<SegmentBase> mSegmentBase;
    std::shared_ptr<SegmentList> mSegmentList;
    std::vector<std::shared_ptr<SupplementalProperty>> mSupplementalProperties;
    std::shared_ptr<SegmentTemplate> mSegmentTemplate;
};

class LYRANT_MEDIA_EXPORT AdaptationSet : public ContainerNode {
public:
    static const std::string TAG_NAME;
    static const std::string ATTR_CONTENT_TYPE;
    static const std::string CONTENT_TYPE_AUDIO;
    static const std::string ATTR_SELECTION_PRIORITY;
    static const std::string ATTR_ID;
    static const std::string SWITCHABLE_ID_PROPERTY;
    AdaptationSet() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    void onProcessNodeComplete() override;

    long getId() const { return mSetId; }
    long getSelectionPriority() const { return mSetSelectionPriority; }
    bool isAudio() const { return mContentType == CONTENT_TYPE_AUDIO; }
    std::vector<std::shared_ptr<Representation>> getAudioRepresentations() const;
    std::vector<std::shared_ptr<Representation>> removeAudioRepresentations();
    void attachAudioRepresentations(std::vector<std::shared_ptr<Representation>> representations);
    std::shared_ptr<SegmentTemplate> getSegmentTemplate() const { return mSetSegmentTemplate; }
    std::vector<long> getSwitchableIds() const;

private:
    int32_t mSetId = 0;
    int32_t mSetSelectionPriority = -1;
    std::string mContentType = CONTENT_TYPE_AUDIO;
    std::vector<std::shared_ptr<Representation>> mRepresentations;
    std::vector<std::shared_ptr<SupplementalProperty>> mSetSupplementalProperties;
    std::shared_ptr<SegmentTemplate> mSetSegmentTemplate;
};

class LYRANT_MEDIA_EXPORT Period : public ContainerNode {
public:
    static const std::string TAG_NAME;
    Period() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    std::vector<std::shared_ptr<AdaptationSet>> getAdaptationSets() const { return mAdaptationSets; }
    std::string getPeriodDuration() const { return mPeriodDuration; }

private:
    std::vector<std::shared_ptr<AdaptationSet>> mAdaptationSets;
    std::string mPeriodDuration;
};

class LYRANT_MEDIA_EXPORT MPD : public ContainerNode {
public:
    static const std::string TAG_NAME;
    MPD() : ContainerNode(TAG_NAME) {}
    void setAttribute(const std::string &name, const std::string &value) override;
    void attachChild(std::shared_ptr<Node> child) override;
    virtual bool isLiveManifest() const;
    virtual double getUpdatePeriod() const { return mMinimumUpdatePeriod; }
    virtual int64_t getAvailabilityStartTime() const { return mAvailabilityStartTime; }
    virtual double getTimeShiftBufferDepth() const { return mTimeShiftBufferDepth; }
    virtual double getMediaPresentationDuration() const { return mMediaPresentationDuration; }
    std::vector<std::shared_ptr<Period>> getPeriods() const { return mPeriods; }

private:
    std::vector<std::shared_ptr<Period>> mPeriods;
    std::string mProfiles;
    std::string mPresentationType;
    double mMinimumUpdatePeriod = -1.0;
    double mTimeShiftBufferDepth = -1.0;
    double mMediaPresentationDuration = -1.0;
    int64_t mAvailabilityStartTime = 0;
};

}  // namespace mpd
}  // namespace Sourcer
}  // namespace Media

#endif
