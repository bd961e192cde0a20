// The context's validation entries and the daily publication of their
// outcomes.
#include "AuthZ.h"
#include "AuthZLog.h"

namespace devicefw {
namespace dreml {
namespace authorization {

namespace {

constexpr int64_t kMetricsPeriodMs = 86400000;
constexpr int64_t kTestModeTokenSeconds = 90;

}  // namespace

DremlStatus AuthZ::validateAccessToken(const char* token, const char* identity, const char* action) {
    return m_validator->validateAccessToken(token, identity, action);
}

DremlStatus AuthZ::validatePogmToken(const char* token, const char* identity) {
    return m_validator->validatePogmToken(token, identity);
}

void AuthZ::postDelayedTokenValidationMetrics() {
    m_handler->removeCallbacks(VALIDATION_METRICS);
    m_validator->publishMetrics();
    post([this] { postDelayedTokenValidationMetrics(); }, VALIDATION_METRICS, kMetricsPeriodMs);
}

// In test mode a token shown to this context counts as expired 90 seconds
// after the context's own token was fetched.
std::optional<uint64_t> AuthZ::testModeTokenDeadline() {
    if (!testMode() || !m_tokenTable) return std::nullopt;
    const TimePoint fetched = m_tokenTable->getFetchTime(m_clientKey);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(fetched.time_since_epoch()).count();
    return static_cast<uint64_t>(seconds + kTestModeTokenSeconds);
}

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw
