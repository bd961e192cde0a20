#include "lyrant/SpeechmarkDemuxer.h"

namespace lyrant {

SpeechmarkDemuxer::SpeechmarkDemuxer(std::shared_ptr<LoggingDelegate> logger) : mLogger(std::move(logger)) {}
SpeechmarkDemuxer::~SpeechmarkDemuxer() = default;

void SpeechmarkDemuxer::stripTags(uint8_t *, int &, TagMaps &) {}

}  // namespace lyrant
