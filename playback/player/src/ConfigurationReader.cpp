/*
 * Keeps one fingerprint for the whole process, three strings that start as built-in defaults and
 * give way to those in the SDK configuration once all three are found there. parseConfiguration()
 * looks the values up and stores them, and getFingerprint() reads them under the same mutex. A
 * missing or partial configuration leaves the stored value as it was, so a reader gets a complete
 * set either way.
 */
#include "lyrantplayer/ConfigurationReader.h"

#include <mutex>

#include "clientsdk/Configuration.h"
#include "clientsdk/Logger.h"

namespace lyrant {

namespace sdklog = orlinClientSDK::qvxCommon::utils::logger;
using orlinClientSDK::qvxCommon::utils::Optional;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;

namespace {

const char *const kSource = "ConfigurationReader";
const char *const kRootKey = "LyrantMediaPlayer";
const char *const kFingerprintKey = "fingerprint";
// Same order as the fields of Fingerprint: parseConfiguration() fills the struct by position and
// withParts() labels it by index.
const char *const kParts[] = {"package", "buildType", "versionNumber"};

// Players on several threads may be made at once: the fingerprint is
// guarded, although each is written before its player reads it.
std::mutex &fingerprintMutex() {
    static std::mutex mutex;
    return mutex;
}

const ConfigurationReader::Fingerprint &defaults() {
    static const ConfigurationReader::Fingerprint value{"com.corvane.lyrant", "RELEASE", "1360"};
    return value;
}

// Starts as a copy of defaults() on the first call. It returns a reference to shared state, so
// callers hold fingerprintMutex() while they use it.
ConfigurationReader::Fingerprint &fingerprint() {
    static ConfigurationReader::Fingerprint value = defaults();
    return value;
}

sdklog::LogEntry withParts(sdklog::LogEntry entry, const ConfigurationReader::Fingerprint &print) {
    entry.d(kParts[0], print.package).d(kParts[1], print.buildType).d(kParts[2], print.versionNumber);
    return entry;
}

void notDefined(const std::string &what) {
    sdklog::Logger::log(sdklog::Level::ERROR,
                        sdklog::LogEntry(kSource, "parseConfigurationFailed").d("reason", what + " was not defined"));
}

}  // namespace

void ConfigurationReader::parseConfiguration() {
    const ConfigurationNode root = ConfigurationNode::getRoot();
    const ConfigurationNode player = root ? root[kRootKey] : ConfigurationNode();
    if (!player) {
        sdklog::Logger::log(sdklog::Level::INFO,
                            withParts(sdklog::LogEntry(kSource, "parseConfiguration")
                                          .m("Could not find Lyrant Configuration, using defaults"),
                                      defaults()));
        return;
    }
    const ConfigurationNode node = player[kFingerprintKey];
    if (!node) {
        notDefined(kFingerprintKey);
        return;
    }
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        node.getString(kParts[i], &values[i], "");
        // The first empty value ends the parse before anything is stored: with package and
        // buildType given but no versionNumber, all three stay as they were.
        if (values[i].empty()) {
            notDefined(kParts[i]);
            return;
        }
    }
    const Fingerprint found{values[0], values[1], values[2]};
    {
        std::lock_guard<std::mutex> guard(fingerprintMutex());
        fingerprint() = found;
    }
    sdklog::Logger::log(sdklog::Level::INFO,
                        withParts(sdklog::LogEntry(kSource, "parseConfiguration").m("Found Lyrant Config"), found));
}

// The result is always filled, so LyrantMediaPlayer::getFingerprint() can take its value without a
// check.
Optional<ConfigurationReader::Fingerprint> ConfigurationReader::getFingerprint() {
    std::lock_guard<std::mutex> guard(fingerprintMutex());
    return Optional<Fingerprint>(fingerprint());
}

}  // namespace lyrant
