// The SIP stack's log into the communications logger, one level lower than
// the stack names it (its errors are warnings here).
#ifndef CALLCORE_SIP_PJSIP_LOG_WRITER_H
#define CALLCORE_SIP_PJSIP_LOG_WRITER_H

#include "pjsua2.hpp"

namespace commsPackage {
namespace callCore {

class PjsipLogWriter : public pj::LogWriter {
public:
    void write(const pj::LogEntry &entry) override;
};

}  // namespace callCore
}  // namespace commsPackage

#endif
