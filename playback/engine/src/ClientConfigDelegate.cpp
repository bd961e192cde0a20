/*
 * Gives the defaults of a client configuration: the stored temporary directory, no decoder
 * factory, a default-constructed track configuration, and the demux audio fetcher switched on.
 */
#include "lyrant/ClientConfigDelegate.h"

namespace lyrant {

ClientConfigDelegate::~ClientConfigDelegate() = default;
std::string ClientConfigDelegate::getTempDir() const { return mDefaultTempDir; }
std::shared_ptr<DecoderDelegateFactory> ClientConfigDelegate::getCustomDecoderFactory() const { return nullptr; }
TrackConfig ClientConfigDelegate::getTrackConfig() const { return TrackConfig(); }
bool ClientConfigDelegate::useDemuxAudioFetcher() const { return true; }

}  // namespace lyrant
