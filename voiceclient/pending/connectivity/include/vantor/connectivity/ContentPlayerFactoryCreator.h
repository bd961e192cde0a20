/* The creator that holds the two pooled content player factories. */
#ifndef VANTOR_CONNECTIVITY_CONTENT_PLAYER_FACTORY_CREATOR_H
#define VANTOR_CONNECTIVITY_CONTENT_PLAYER_FACTORY_CREATOR_H

#include <memory>

#include "clientsdk/core/Media.h"

namespace corvane {
namespace vantorApp {

// The first factory is the local pool, the second the multi-room pool.
class ContentPlayerFactoryCreator : public orlinClientSDK::qvxCommon::utils::mediaPlayer::FactoryCreatorInterface {
public:
    using Factory = std::shared_ptr<orlinClientSDK::qvxCommon::utils::mediaPlayer::MediaPlayerFactoryInterface>;
    ContentPlayerFactoryCreator(Factory local, Factory multiRoom)
        : m_local(std::move(local)), m_multiRoom(std::move(multiRoom)) {}
    Factory getFirstFactory() override { return m_local; }
    Factory getSecondFactory() override { return m_multiRoom; }

private:
    const Factory m_local;
    const Factory m_multiRoom;
};

}  // namespace vantorApp
}  // namespace corvane

#endif
