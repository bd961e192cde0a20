// The speech player's tag-strip stage. The speech the device gets carries
// no in-band speech marks, so the data passes unchanged and no tags come.
#ifndef LYRANT_SPEECHMARK_DEMUXER_H
#define LYRANT_SPEECHMARK_DEMUXER_H

#include <memory>

#include "lyrant/Log.h"
#include "lyrant/TagStripDelegate.h"
#include "tagstrip_export.h"

namespace lyrant {

class TAGSTRIP_EXPORT SpeechmarkDemuxer : public TagStripDelegate {
public:
    explicit SpeechmarkDemuxer(std::shared_ptr<LoggingDelegate> logger);
    ~SpeechmarkDemuxer() override;
    void stripTags(uint8_t *data, int &size, TagMaps &tags) override;

private:
    std::shared_ptr<LoggingDelegate> mLogger;
};

}  // namespace lyrant

#endif
