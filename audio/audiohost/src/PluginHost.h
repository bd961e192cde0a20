// audiohostd's plug-in half: opens "com.zephan.audiod", serves the names
// that belong to the host (answers a test scripts, every write recorded),
// loads the audio control plug-in and starts it with the service's handle
// and the host's mixer interface.
#ifndef PORT_AUDIOHOST_PLUGIN_HOST_H
#define PORT_AUDIOHOST_PLUGIN_HOST_H

#include "port/audiohost/PluginMixer.h"
#include "port/audiohost/PluginAbi.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace port {
namespace audiohost {

class PluginHost {
public:
    PluginHost();
    ~PluginHost();
    PluginHost(const PluginHost &) = delete;
    PluginHost &operator=(const PluginHost &) = delete;

    // Opens the service, serves the host's names (unless `hostNames` is
    // false) and starts the plug-in in `file`; false with `error`.
    // `unreachable` tells apart a service that could not be opened (no
    // bus, or the name taken).
    bool start(const std::string &file, bool hostNames, std::string *error, bool *unreachable);
    // Stops the plug-in (it closes the service's handle) and unloads it.
    void stop();

    void reportOutputChanged(const std::string &device);
    void pushWork(int command, int source, int value, const char *text);
    // Scripted answers of the host's names: the value a get answers, or
    // the status a write answers.
    void serve(const std::string &name, const std::string &value);
    void setStatus(const std::string &name, int status);
    // Sends an event of the service with integer parameters.
    int sendEvent(const std::string &name, const std::vector<int> &params);
    PluginMixer &mixer() { return *m_mixer; }

private:
    bool registerHostNames();
    static int getInt(MipcHandleStruct *, const char *name, int *value, void *data);
    static int setInt(MipcHandleStruct *, const char *name, int value, void *data);
    static int getStr(MipcHandleStruct *, const char *name, char *buffer, unsigned int *size, void *data);
    static int setStr(MipcHandleStruct *, const char *name, const char *value, void *data);
    static int setThenGet(MipcHandleStruct *, const char *name, const char *bytes, unsigned int length, char *buffer,
                          unsigned int *size, void *data);
    int statusOf(const std::string &name);
    std::string answerOf(const std::string &name);
    void recordWrite(const std::string &name, const std::string &value);

    std::shared_ptr<PluginMixer> m_mixer;
    std::shared_ptr<AudiodMixerApi> m_api;
    MipcHandleStruct *m_handle = nullptr;
    void *m_library = nullptr;
    const AudiohostPluginOps *m_ops = nullptr;
    void *m_plugin = nullptr;
    std::mutex m_lock;
    std::map<std::string, std::string> m_answers;
    std::map<std::string, int> m_statuses;
};

}  // namespace audiohost
}  // namespace port

#endif
