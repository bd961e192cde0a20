/* The vendor Wi-Fi driver's kernel seams, answered from fixture files.
 *
 * This machine has no Wi-Fi chip and loads no modules, so each request the
 * daemon makes of the driver is one function here that answers from files
 * under the device root (port::path):
 *
 * - Module load: the open module file holds the line the kernel would then
 *   list in "/proc/modules" ("<name> <size> ..."); loading appends it there.
 *   An empty file is refused (ENOEXEC), an unreadable one gives its error.
 * - Module removal: removes the "<name> " line from "/proc/modules"; a
 *   module that is not listed fails with ENOENT. While the fixture
 *   "/port/wlan/modules/<name>/users" holds a count above 0 a non-blocking
 *   removal fails with EAGAIN (the module is in use) and the count drops by
 *   one, so a test says how many attempts find it busy.
 * - Wireless-extension private requests on an interface: answered from
 *   "/port/wlan/<interface>/": the current frequency (first word 37) from
 *   "frequency" (decimal MHz), the statistics text (flags 35) from "stats"
 *   and the connection status (flags 36) from "connstatus", cut to the
 *   caller's buffer length. A missing fixture or another request fails with
 *   EOPNOTSUPP. */
#ifndef PORT_WPA_WLAN_DRIVER_H
#define PORT_WPA_WLAN_DRIVER_H

#include <linux/wireless.h>

namespace port {
namespace wpa {

constexpr unsigned long kCurrentFrequencyRequest = SIOCIWFIRSTPRIV + 1;
constexpr unsigned long kDriverTextRequest = SIOCIWFIRSTPRIV + 9;
constexpr int kCurrentFrequencyWord = 37;
constexpr int kStatisticsFlags = 35;
constexpr int kConnectionStatusFlags = 36;

/* Like finit_module: 0, or -1 with errno. */
int loadModule(int moduleFd, const char *params, int flags);
/* Like delete_module: 0, or -1 with errno. */
int unloadModule(const char *name, int flags);
/* Like ioctl(socket, code, request) for a wireless-extension private
 * request: 0, or -1 with errno. */
int wirelessRequest(int socket, unsigned long code, struct iwreq *request);

}  // namespace wpa
}  // namespace port

#endif
