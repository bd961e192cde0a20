/* Named constants of the voice client's shell: the application object's
 * names, keys and paths, the capabilities builder's streaming adapter id,
 * the external media player's error types, and the table of the streaming
 * kit's error codes with the error type each is reported as. Built before
 * the entry point runs and only read afterwards. */
#ifndef VANTOR_APP_APP_CONSTANTS_H
#define VANTOR_APP_APP_CONSTANTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace corvane {
namespace vantorApp {

extern const char* const MIC_STREAM_NAME;
extern const size_t MIC_STREAM_WORDS;
extern const char* const APP_CONFIG_ROOT_KEY;
extern const char* const EQUALIZER_CONFIG_KEY;
extern const char* const FIRMWARE_VERSION_KEY;
extern const char* const DISPLAY_CARDS_SUPPORTED_KEY;
// The device's read-only configuration folder (ends in a separator).
extern const std::string ETC_FOLDER;
extern const char* const I18N_CONFIG_PROPERTY;
// The temporary folder directly followed by "ravixAttributes.json".
extern const std::string RAVIX_ATTRIBUTES_PATH;
extern const char* const HYBRID_ROUTER_NAME;

extern const char* const SPOTIFY_ADAPTER_ID;

// An external media player error type: its name and code.
struct ExternalMediaPlayerErrorType {
    std::string name;
    int32_t code;
};
extern const ExternalMediaPlayerErrorType INTERNAL_ERROR;
extern const ExternalMediaPlayerErrorType OPERATION_REJECTED_END_OF_QUEUE;
extern const ExternalMediaPlayerErrorType OPERATION_REJECTED_NO_CONTEXT;
extern const ExternalMediaPlayerErrorType OPERATION_UNSUPPORTED;
extern const ExternalMediaPlayerErrorType UNPLAYABLE_BY_AUTHORIZATION;
extern const ExternalMediaPlayerErrorType UNPLAYABLE_BY_SUBSCRIPTION;

struct SpotifyErrorInfo {
    std::string name;
    std::string description;
    std::string errorType;
    int32_t errorCode;
};
// The streaming kit's error codes (no entry for success, 0).
extern const std::map<int32_t, SpotifyErrorInfo> SPOTIFY_ERRORS;

}  // namespace vantorApp
}  // namespace corvane

#endif
