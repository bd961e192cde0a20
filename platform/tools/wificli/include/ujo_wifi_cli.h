/* The operator's Wi-Fi command line: `ujoWifi_cli_main` runs one command
 * (the words after the shell's own command, optionally led by "wifi") on
 * the Wi-Fi manager client and prints its report on standard output. */
#ifndef UJO_WIFI_CLI_H
#define UJO_WIFI_CLI_H

#ifdef __cplusplus
extern "C" {
#endif

#define UJO_WIFI_CLI_EXPORT __attribute__((visibility("default")))

UJO_WIFI_CLI_EXPORT int ujoWifi_cli_main(int argc, char **argv);
/* Drops to the wifi user and groups when run as root; 0, or -1. */
UJO_WIFI_CLI_EXPORT int wifiCli_setGroups(void);
/* Builds a 404-byte profile from "key=value" words and hands it to
 * `apply`; 0, -1 or -11 (see the command line's messages). */
UJO_WIFI_CLI_EXPORT int ujoWifiCli_buildProfile(int argc, char **argv, int (*apply)(const void *profile));
UJO_WIFI_CLI_EXPORT extern const unsigned char ujo_wifi_cli[20];

#ifdef __cplusplus
}
#endif

#endif
