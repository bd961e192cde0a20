/* The checks of a token's fields against a group of the policy that need
 * no context: the group's iteration counter and the role's actions. */
#ifndef DEVICEFW_AUTHZ_TOKEN_CHECKS_H
#define DEVICEFW_AUTHZ_TOKEN_CHECKS_H

#include <cstdint>
#include <string>

#include "port/dreml/AuthzV3Helper.h"

namespace devicefw {
namespace dreml {
namespace authorization {

// Whether the token's counter (decimal text, 32 bits) is acceptable at
// `now` (seconds since the epoch): the group's counter or a newer one, or
// an older one within the group's grace period. `stale` tells whether the
// token knows a newer iteration than the policy.
bool checkGroupCounter(uint64_t now, const port::dreml::authorization::AuthorizationGroup& group,
                       const std::string& counterText, bool& stale);

// Whether a role `roleId` of the group lists `action` (exact texts).
bool validateAction(const port::dreml::authorization::AuthorizationGroup& group, const std::string& action,
                    const std::string& roleId);

}  // namespace authorization
}  // namespace dreml
}  // namespace devicefw

#endif
