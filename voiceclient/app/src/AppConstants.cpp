#include "vantor/app/AppConstants.h"

#include <initializer_list>

#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {

const char* const MIC_STREAM_NAME = "vantor-micStream";
const size_t MIC_STREAM_WORDS = 272000;
const char* const APP_CONFIG_ROOT_KEY = "vantorApp";
const char* const EQUALIZER_CONFIG_KEY = "equalizer";
const char* const FIRMWARE_VERSION_KEY = "firmwareVersion";
const char* const DISPLAY_CARDS_SUPPORTED_KEY = "displayCardsSupported";
const std::string ETC_FOLDER = util::System::etcFolder();
const char* const I18N_CONFIG_PROPERTY = "persist.vantor.i18nConfig";
const std::string RAVIX_ATTRIBUTES_PATH = util::System::tempFolder() + "ravixAttributes.json";
const char* const HYBRID_ROUTER_NAME = "hybrid";

const char* const SPOTIFY_ADAPTER_ID = "spotify_esdk";

const ExternalMediaPlayerErrorType INTERNAL_ERROR{"INTERNAL_ERROR", 3000};
const ExternalMediaPlayerErrorType OPERATION_REJECTED_END_OF_QUEUE{"OPERATION_REJECTED_END_OF_QUEUE", 1100};
const ExternalMediaPlayerErrorType OPERATION_REJECTED_NO_CONTEXT{"OPERATION_REJECTED_NO_CONTEXT", 1400};
const ExternalMediaPlayerErrorType OPERATION_UNSUPPORTED{"OPERATION_UNSUPPORTED", 1000};
const ExternalMediaPlayerErrorType UNPLAYABLE_BY_AUTHORIZATION{"UNPLAYABLE_BY_AUTHORIZATION", 2000};
const ExternalMediaPlayerErrorType UNPLAYABLE_BY_SUBSCRIPTION{"UNPLAYABLE_BY_SUBSCRIPTION", 2300};

namespace {

struct Row {
    int32_t code;
    const char* name;
    const char* description;
    const ExternalMediaPlayerErrorType& type;
};

std::map<int32_t, SpotifyErrorInfo> spotifyErrors() {
    // Our own one-line descriptions of the kit's codes.
    const Row rows[] = {
        {1, "kSpErrorFailed", "The operation failed due to an unspecified issue.", INTERNAL_ERROR},
        {2, "kSpErrorInitFailed", "The library could not be initialised.", INTERNAL_ERROR},
        {3, "kSpErrorWrongAPIVersion", "The library was built for another interface version.", INTERNAL_ERROR},
        {4, "kSpErrorNullArgument", "A required argument was missing.", INTERNAL_ERROR},
        {5, "kSpErrorInvalidArgument", "An argument had a value that is not allowed.", INTERNAL_ERROR},
        {6, "kSpErrorUninitialized", "The library has not been initialised yet.", INTERNAL_ERROR},
        {7, "kSpErrorAlreadyInitialized", "The library has already been initialised.", INTERNAL_ERROR},
        {8, "kSpErrorLoginBadCredentials", "The account's credentials were refused.", UNPLAYABLE_BY_AUTHORIZATION},
        {9, "kSpErrorNeedsPremium", "The account needs a premium subscription.", UNPLAYABLE_BY_SUBSCRIPTION},
        {10, "kSpErrorTravelRestriction", "The account may not be used in this country.", INTERNAL_ERROR},
        {11, "kSpErrorApplicationBanned", "This device's application has been banned.", UNPLAYABLE_BY_AUTHORIZATION},
        {12, "kSpErrorGeneralLoginError", "Signing in failed.", UNPLAYABLE_BY_AUTHORIZATION},
        {13, "kSpErrorUnsupported", "The operation is not supported.", OPERATION_UNSUPPORTED},
        {14, "kSpErrorNotActiveDevice", "The device is not the active playback device.", OPERATION_UNSUPPORTED},
        {15, "kSpErrorAPIRateLimited", "Too many requests were made in a short time.", INTERNAL_ERROR},
        {16, "kSpErrorReentrancyDetected", "The library was called from inside one of its callbacks.", INTERNAL_ERROR},
        {17, "kSpErrorMultiThreadingDetected", "The library was called from more than one thread.", INTERNAL_ERROR},
        {18, "kSpErrorTryAgain", "The operation cannot be done now and should be retried.", INTERNAL_ERROR},
        {100, "kSpErrorZeroConfErrorStart", "Start of the local discovery errors.", INTERNAL_ERROR},
        {102, "kSpErrorZeroConfBadRequest", "The local discovery request was malformed.", INTERNAL_ERROR},
        {103, "kSpErrorZeroConfUnknown", "Local discovery failed for an unknown reason.", INTERNAL_ERROR},
        {104, "kSpErrorZeroConfNotImplemented", "The local discovery action is not implemented.", INTERNAL_ERROR},
        {105, "kSpErrorZeroConfNotInstalled", "Local discovery is not installed.", INTERNAL_ERROR},
        {106, "kSpErrorZeroConfNotLoaded", "Local discovery is not loaded.", INTERNAL_ERROR},
        {107, "kSpErrorZeroConfNotAuthorized", "The local discovery request was not authorised.",
         UNPLAYABLE_BY_AUTHORIZATION},
        {108, "kSpErrorZeroConfCannotLoad", "Local discovery could not be loaded.", INTERNAL_ERROR},
        {109, "kSpErrorZeroConfSystemUpdateRequired", "The device's system must be updated first.", INTERNAL_ERROR},
        {110, "kSpErrorZeroConfSpotifyUpdateRequired", "The streaming library must be updated first.", INTERNAL_ERROR},
        {202, "kSpErrorZeroConfLoginFailed", "Signing in through local discovery failed.", UNPLAYABLE_BY_AUTHORIZATION},
        {203, "kSpErrorZeroConfInvalidPublicKey", "The local discovery public key was not valid.",
         UNPLAYABLE_BY_AUTHORIZATION},
        {301, "kSpErrorZeroConfMissingAction", "The local discovery request named no action.", INTERNAL_ERROR},
        {302, "kSpErrorZeroConfInvalidAction", "The local discovery request named an unknown action.", INTERNAL_ERROR},
        {303, "kSpErrorZeroConfInvalidArguments", "The local discovery request had invalid arguments.", INTERNAL_ERROR},
        {401, "kSpErrorZeroConfNoSpotifySession", "There is no streaming session to hand over.",
         UNPLAYABLE_BY_AUTHORIZATION},
        {402, "kSpErrorZeroConfSpotifyError", "The streaming service reported an error during discovery.",
         INTERNAL_ERROR},
        {1000, "kSpErrorPlaybackErrorStart", "Start of the playback errors.", INTERNAL_ERROR},
        {1001, "kSpErrorGeneralPlaybackError", "Playback failed.", INTERNAL_ERROR},
        {1002, "kSpErrorPlaybackRateLimited", "Playback was limited for making too many requests.", INTERNAL_ERROR},
        {1003, "kSpErrorPlaybackCappingLimitReached", "The account reached its playback limit.", INTERNAL_ERROR},
        {1004, "kSpErrorAdIsPlaying", "The command cannot be done while an advertisement plays.", INTERNAL_ERROR},
        {1005, "kSpErrorCorruptTrack", "The track's data is corrupt.", INTERNAL_ERROR},
        {1006, "kSpErrorContextFailed", "The playback context could not be played.", OPERATION_REJECTED_NO_CONTEXT},
        {1007, "kSpErrorPrefetchItemUnavailable", "The item to fetch ahead is not available.", INTERNAL_ERROR},
        {1008, "kSpAlreadyPrefetching", "The item is already being fetched ahead.", INTERNAL_ERROR},
        {1009, "kSpStorageReadError", "Reading from the storage failed.", INTERNAL_ERROR},
        {1010, "kSpStorageWriteError", "Writing to the storage failed.", INTERNAL_ERROR},
        {1011, "kSpPrefetchDownloadFailed", "Fetching an item ahead failed.", INTERNAL_ERROR},
        {1012, "kSpErrorBusy", "The library is busy with another request.", INTERNAL_ERROR},
        {1013, "kSpErrorUnavailable", "The requested content is not available.", OPERATION_UNSUPPORTED},
        {1014, "kSpErrorNotAllowed", "The operation is not allowed now.", OPERATION_UNSUPPORTED},
        {1015, "kSpErrorNetworkRequired", "The operation needs a network connection.", INTERNAL_ERROR},
        {1016, "kSpErrorNotLoggedIn", "No account is signed in.", UNPLAYABLE_BY_AUTHORIZATION},
        {1017, "kSpErrorInProgress", "The operation is already in progress.", INTERNAL_ERROR},
        {1018, "kSpErrorPlaybackInitiation", "Playback could not be started.", INTERNAL_ERROR},
        {1019, "kSpErrorPresetFailed", "The preset could not be played.", INTERNAL_ERROR},
        {1020, "kSpErrorInvalidRequest", "The request was not valid.", INTERNAL_ERROR},
    };
    std::map<int32_t, SpotifyErrorInfo> errors;
    for (const auto& row : rows) {
        errors.emplace(row.code, SpotifyErrorInfo{row.name, row.description, row.type.name, row.type.code});
    }
    return errors;
}

}  // namespace

const std::map<int32_t, SpotifyErrorInfo> SPOTIFY_ERRORS = spotifyErrors();

}  // namespace vantorApp
}  // namespace corvane
