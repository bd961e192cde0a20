#ifndef TALKUTIL_COMMS_EXCEPTION_H
#define TALKUTIL_COMMS_EXCEPTION_H

#include <exception>
#include <string>
#include <system_error>

#include "talkutil_export.h"

namespace commsPackage {

class TALKUTIL_EXPORT CommsException : public std::exception {
public:
    explicit CommsException(const std::string &message);
    ~CommsException() override;
    const char *what() const noexcept override;

private:
    std::string m_message;
};

// "category:number description" of a system error, as the stack's
// exception and log texts write it.
TALKUTIL_EXPORT std::string describeSystemError(const std::system_error &error);

}  // namespace commsPackage

#endif
