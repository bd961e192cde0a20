// libre and librem, with the build settings of Debian's libraries.
#ifndef PJSIPX_RE_INCL_H
#define PJSIPX_RE_INCL_H

#include <cstdbool>
#include <cstdint>
#include <cstdlib>

#ifndef HAVE_INET6
#define HAVE_INET6 1
#endif
#ifndef USE_OPENSSL
#define USE_OPENSSL 1
#endif

#include <re.h>
#include <rem.h>

#endif
