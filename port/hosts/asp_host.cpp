// A stand-in audio host: loads libvoxdsp, drives it through its exported
// functions and streams files through its pipelines, period by period.
//
// Commands, one per line on standard input (answers on standard output):
//   init [asp.cfg path]        asp_init, or standalone init with the file
//   create NAME TYPE INFMT INCH INRATE OUTFMT OUTCH OUTRATE
//   run NAME IN OUT FRAMES [NAME IN OUT FRAMES ...]
//                              one period of each pipeline in turn until the
//                              first input ends; IN is raw or WAV
//   stream NAME IN FRAMES      IN through pipeline NAME over and over, one
//                              period per period's time, as microphones
//                              deliver it (the output is dropped): "streaming
//                              NAME" after the first period; SIGTERM or
//                              SIGINT ends it, then the host deinitialises
//                              and exits with status 0
//   command CODE HEXDATA REPLYSIZE   asp_command without a pipeline
//   device NAME MASK           asp_set_device
//   sync NAME STATUS           asp_set_ext_ref_sync_status
//   nulls                      the processing and callback functions with
//                              null handles, records and callbacks, and an
//                              unregistered callback; their statuses
//   capture TYPE IN OUT REF AEC   command 58 with four new files' descriptors
//                              (the service owns them from then on)
//   destroy NAME
//   deinit
//   module load                the stand-alone leveller: AAModuleASP_LoadConfig
//   module create CH RATE LEN  AAModuleASP_Create (one module at a time)
//   module set ID HEXVALUE     AAModuleASP_SetParam
//   module get ID SIZE         AAModuleASP_GetParam into SIZE zeroed bytes
//   module run IN OUT          interleaved float32 frames of LEN through
//                              AAModuleASP_Process, until the input ends
//   module reset | module destroy
// Events arrive as "event CODE HEX" lines.
#include <dlfcn.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Handed to asp_parameterized_init by address, so field order and sizes have to match what the
// library reads: two 32-bit integers, then a 256-byte path, 264 bytes in all. main zeroes it and
// fills in only the path.
struct InitInfo {
    int32_t reserved;
    int32_t use_default_config;
    char config_path[256];
};

using Callback = void (*)(void *, int32_t, int32_t, const void *);
using InitFn = int32_t (*)();
using InitParamFn = int32_t (*)(const InitInfo *);
using DeinitFn = void (*)();
using CreateFn = void *(*)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
using DestroyFn = int32_t (*)(void *);
using CommandFn = int32_t (*)(void *, int32_t, uint32_t, const void *, uint32_t *, void *);
using ProcessFn = int32_t (*)(void *, const void *, int32_t *, void *, int32_t *, int32_t, timespec);
using DeviceFn = int32_t (*)(void *, uint32_t);
using SetCallbackFn = int32_t (*)(Callback, void *);
using SyncFn = int32_t (*)(void *, int32_t);
using ProcessExtFn = int32_t (*)(void *, const void *, int32_t *, void *, int32_t *, int32_t, timespec, void *);
using Process3pFn = int32_t (*)(void *, const void *, int32_t, timespec);
using UnsetCallbackFn = int32_t (*)(Callback);

// Passed by address to AAModuleASP_Create as three consecutive 32-bit integers, so the order of
// the fields is part of the call's contract. runModule later sizes its blocks from the same
// values.
struct ModuleParams {
    int32_t channels, rate, length;
};
using ModuleLoadFn = int32_t (*)();
using ModuleCreateFn = int32_t (*)(void *, const ModuleParams *, void **);
using ModuleSetFn = int32_t (*)(void *, int32_t, const void *, const void *);
using ModuleGetFn = int32_t (*)(void *, int32_t, void *, void *);
using ModuleProcessFn = int32_t (*)(void *, const float *, float *);
using ModuleHandleFn = int32_t (*)(void *);

// Filled once by main through resolve, which refuses to start the host if an entry is missing;
// moduleVerb and runModule can therefore call through it without testing for null.
struct ModuleLibrary {
    ModuleLoadFn load;
    ModuleCreateFn create;
    ModuleSetFn set;
    ModuleGetFn get;
    ModuleProcessFn process;
    ModuleHandleFn reset;
    ModuleHandleFn destroy;
};

// The function table of the loaded library. main resolves each entry before it reads the first
// command and never calls dlclose, so the pointers stay valid until the process exits.
struct Library {
    InitFn init;
    InitParamFn initParam;
    DeinitFn deinit;
    CreateFn create;
    DestroyFn destroy;
    CommandFn command;
    ProcessFn process;
    DeviceFn device;
    SetCallbackFn setEventCallback;
    SyncFn sync;
    ProcessExtFn processExt;
    Process3pFn process3p;
    SetCallbackFn setStrevoCallback;
    UnsetCallbackFn unsetEventCallback;
    UnsetCallbackFn unsetStrevoCallback;
};

// Looks the width up by format code: 1 gives 2 bytes, 2 gives 1, 3 to 5 give 4, and 6 gives 3.
// Code 0 and codes outside the table give 0, which makes the frame size 0, and streamPeriods
// refuses such a pipeline.
int bytesPerSample(int32_t format) {
    static const int widths[] = {0, 2, 1, 4, 4, 4, 3};
    return format >= 0 && format <= 6 ? widths[format] : 0;
}

// What the host has to remember about a created pipeline to size buffers: bytes per frame over all
// channels, and both rates. It is copied freely and doesn't own the handle; only the destroy
// command hands that back to the library.
struct Pipeline {
    void *handle = nullptr;
    int32_t inFrameBytes = 0;
    int32_t outFrameBytes = 0;
    int32_t inRate = 0;
    int32_t outRate = 0;
};

// Writes two lowercase digits per byte, high half first, so the byte 0x3a becomes "3a". A size of
// 0 gives an empty string without touching the pointer, which callers use to show nothing after a
// failed call.
std::string hex(const uint8_t *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Takes two digits per byte, so "0a10ff" gives three bytes. The loop needs a full pair, so a
// single digit left at the end is dropped.
std::vector<uint8_t> unhex(const std::string &text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Its address is given to asp_unset_event_callback alone and never to a set call, so the library
// is asked to remove a callback it doesn't hold.
void neverRegistered(void *, int32_t, int32_t, const void *) {}

// Every call that takes a handle, record or callback, given none.
std::string nullCalls(const Library &lib) {
    // The buffers and counts are real 160-sample blocks, so for process and processExt the missing
    // handle is what the library has to answer for, not a missing buffer.
    int16_t in[160] = {}, out[160] = {};
    int32_t inCount = 160, outCount = 160;
    std::ostringstream line;
    // The statuses are printed in a fixed order without labels: process, processExt, process3p,
    // sync, set event, set strevo, unset event, unset strevo. A reader tells them apart by
    // position, so new calls belong at the end.
    line << "nulls " << lib.process(nullptr, in, &inCount, out, &outCount, 0, timespec{}) << " "
         << lib.processExt(nullptr, in, &inCount, out, &outCount, 0, timespec{}, nullptr) << " "
         << lib.process3p(nullptr, nullptr, 0, timespec{}) << " " << lib.sync(nullptr, 2) << " "
         << lib.setEventCallback(nullptr, nullptr) << " " << lib.setStrevoCallback(nullptr, nullptr) << " "
         << lib.unsetEventCallback(neverRegistered) << " " << lib.unsetStrevoCallback(nullptr);
    return line.str();
}

// main registers this before the first command. A negative size is turned into 0, since as a
// size_t it would become a huge length for hex. std::endl flushes, so a reader on a pipe sees the
// event at once.
void onEvent(void *, int32_t what, int32_t size, const void *data) {
    std::cout << "event " << what << " " << hex(static_cast<const uint8_t *>(data), size > 0 ? size : 0) << std::endl;
}

// The samples of a raw file, or of a WAV file's data chunk.
std::vector<uint8_t> readSamples(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Anything too short for a RIFF header, or without its mark, counts as raw samples and is
    // returned whole. A file that can't be opened ends here too, as an empty vector.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return bytes;
    // The first chunk starts after the 12 bytes of "RIFF", the file size and the form type. Each
    // chunk has a 4-byte name and a 4-byte size before its content; the size is copied as it
    // stands, which relies on a little-endian machine.
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // A data chunk that claims more bytes than the file holds is cut at the end of the
            // file, so a truncated recording still gives the samples it has.
            const size_t end = std::min(bytes.size(), at + 8 + size);
            return std::vector<uint8_t>(bytes.begin() + static_cast<long>(at + 8), bytes.begin() + static_cast<long>(end));
        }
        // Chunks are padded to an even length and the pad byte isn't counted in the size: a 5-byte
        // chunk moves the position by 8 + 5 + 1 = 14. Without the extra byte the next name would
        // be read one byte off.
        at += 8 + size + (size & 1);
    }
    // A RIFF file without a data chunk gives no samples, rather than having its headers played as
    // sound.
    return {};
}

template <typename T>
bool resolve(void *lib, const char *name, T *out) {
    *out = reinterpret_cast<T>(dlsym(lib, name));
    // main chains these calls with ||, so it stops at the first missing symbol and only that one
    // is named.
    if (!*out) std::cerr << "missing symbol " << name << std::endl;
    return *out != nullptr;
}

// One NAME IN OUT FRAMES group of a run command: the whole input in memory, the open output, the
// period in frames and the byte offset of the next period. The ofstream makes it movable but not
// copyable.
struct Stream {
    std::string name;
    std::vector<uint8_t> in;
    std::ofstream out;
    int32_t frames = 0;
    size_t at = 0;
};

// Looks pipelines up with operator[], which would insert an empty entry for an unknown name, so
// the caller has to check the names first. Each round gives every stream one period, in the order
// of the command line.
int32_t runPeriods(const Library &lib, std::map<std::string, Pipeline> &pipelines, std::vector<Stream> &streams) {
    std::vector<uint8_t> outBuffer;
    int64_t periods = 0;
    for (;;) {
        for (Stream &s : streams) {
            Pipeline &p = pipelines[s.name];
            const size_t need = static_cast<size_t>(s.frames) * p.inFrameBytes;
            // The first stream without a full period left ends the run for all, and its partial
            // tail isn't processed. Streams ahead of it have already had their turn in that round:
            // with inputs of 3 and 2 periods the answer is "ran 2", yet the first output holds 3.
            if (s.at + need > s.in.size()) {
                // The outputs complete before the answer: a reader of "ran"
                // reads the files next.
                for (Stream &done : streams) done.out.close();
                std::cout << "ran " << periods << std::endl;
                return 0;
            }
            int32_t inCount = s.frames;
            // Scales the period to the output rate: 160 frames at 16000 in and 48000 out make 480.
            // The product is taken in 64 bits because large periods at high rates pass the 32-bit
            // range.
            int32_t outCount = static_cast<int32_t>(static_cast<int64_t>(s.frames) * p.outRate / p.inRate);
            outBuffer.assign(static_cast<size_t>(outCount) * p.outFrameBytes, 0);
            // The time is derived from the period count, 100 periods to a second and whole seconds
            // only, so period 250 carries 2 s. The same input thus gets the same timestamps on
            // each run, unlike in streamPeriods, which passes the real clock.
            timespec now{periods / 100, 0};
            const int32_t status = lib.process(p.handle, s.in.data() + s.at, &inCount, outBuffer.data(), &outCount, 0, now);
            if (status != 0) {
                std::cout << "process " << s.name << " " << status << std::endl;
                return status;
            }
            // outCount goes in as the room in the buffer and is read back after the call, so the
            // file gets the number of frames the library reported, not the number asked for.
            s.out.write(reinterpret_cast<const char *>(outBuffer.data()), static_cast<std::streamsize>(outCount) * p.outFrameBytes);
            s.at += need;
        }
        ++periods;
    }
}

// Written by the signal handler and read by the loop in streamPeriods; volatile sig_atomic_t is
// the type the language allows for that. It is never cleared, as a stop ends the host.
volatile sig_atomic_t g_stopStream = 0;

void onStopSignal(int) { g_stopStream = 1; }

// Streams until a stop signal; false when the pipeline refused a period.
bool streamPeriods(const Library &lib, const Pipeline &p, const std::string &name, const std::vector<uint8_t> &in,
                   int32_t frames) {
    const size_t need = static_cast<size_t>(frames) * p.inFrameBytes;
    // The loop below relies on these checks: at least one whole period has to fit, or going back
    // to the start would still read past the end, and the rate is a divisor.
    if (need == 0 || in.size() < need || p.inRate <= 0) {
        std::cout << "stream " << name << " bad" << std::endl;
        return false;
    }
    // Installed only once the request is accepted, so until the first stream both signals keep
    // their earlier effect. The handler just sets the flag, and the process call in hand finishes
    // before the loop sees it.
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // The real length of a period: 160 frames at 16000 are 160 * 1000000 / 16000 = 10000
    // microseconds. The 64-bit cast matters, since even 4800 * 1000000 is beyond 32 bits.
    const auto period = std::chrono::microseconds(static_cast<int64_t>(frames) * 1000000 / p.inRate);
    std::vector<uint8_t> outBuffer;
    auto next = std::chrono::steady_clock::now();
    size_t at = 0;
    for (int64_t periods = 0; !g_stopStream; ++periods) {
        // Starts over when no full period is left, skipping the tail. With 1000 bytes and periods
        // of 320 the offsets are 0, 320, 640 and then 0 again, as 960 + 320 is past the end.
        if (at + need > in.size()) at = 0;
        int32_t inCount = frames;
        int32_t outCount = static_cast<int32_t>(static_cast<int64_t>(frames) * p.outRate / p.inRate);
        outBuffer.assign(static_cast<size_t>(outCount) * p.outFrameBytes, 0);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int32_t status = lib.process(p.handle, in.data() + at, &inCount, outBuffer.data(), &outCount, 0, now);
        if (status != 0) {
            std::cout << "process " << name << " " << status << std::endl;
            return false;
        }
        // Printed only after a period was accepted, so whoever waits for this line knows that the
        // pipeline is really running.
        if (periods == 0) std::cout << "streaming " << name << std::endl;
        at += need;
        // The deadline advances from the previous deadline, not from the present time, so the time
        // spent in process doesn't add up as drift. After a slow call the following sleeps return
        // at once until the schedule is caught up.
        next += period;
        std::this_thread::sleep_until(next);
    }
    return true;
}

// Lives in main across command lines. The parameters are kept beside the handle because runModule
// needs the channel count and block length given at creation.
struct Module {
    void *handle = nullptr;
    ModuleParams params{};
};

// Interleaved float32 frames, handed over channel after channel.
int64_t runModule(const ModuleLibrary &lib, const Module &m, const std::string &inPath, const std::string &outPath) {
    const std::vector<uint8_t> bytes = readSamples(inPath);
    const size_t channels = static_cast<size_t>(m.params.channels), length = static_cast<size_t>(m.params.length);
    // One block is length samples for each channel. An input tail shorter than a block is left out
    // by the loop condition.
    const size_t frameFloats = channels * length;
    std::vector<float> interleaved(frameFloats), blocks(frameFloats), processed(frameFloats);
    std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
    int64_t frames = 0;
    for (size_t at = 0; at + frameFloats * sizeof(float) <= bytes.size(); at += frameFloats * sizeof(float)) {
        // Copied into a float vector rather than read in place, as the file's bytes are not float
        // objects.
        std::memcpy(interleaved.data(), &bytes[at], frameFloats * sizeof(float));
        // Regroups the samples by channel: with 2 channels and a length of 3, L0 R0 L1 R1 L2 R2
        // becomes L0 L1 L2 R0 R1 R2. The loop after the call does the reverse before writing.
        for (size_t j = 0; j < length; ++j)
            for (size_t c = 0; c < channels; ++c) blocks[c * length + j] = interleaved[j * channels + c];
        const int32_t status = lib.process(m.handle, blocks.data(), processed.data());
        if (status != 0) return -status;
        for (size_t j = 0; j < length; ++j)
            for (size_t c = 0; c < channels; ++c) interleaved[j * channels + c] = processed[c * length + j];
        out.write(reinterpret_cast<const char *>(interleaved.data()), static_cast<std::streamsize>(frameFloats * sizeof(float)));
        ++frames;
    }
    return frames;
}

// main has already taken the word "module" from the stream, so the next word is the action and the
// rest are its arguments. Each action prints one answer line, which begins with "module" or, for
// an unknown one, "unknown module".
void moduleVerb(const ModuleLibrary &lib, Module &m, std::istringstream &words) {
    std::string verb;
    words >> verb;
    if (verb == "load") {
        std::cout << "module load " << lib.load() << std::endl;
    } else if (verb == "create") {
        words >> m.params.channels >> m.params.rate >> m.params.length;
        std::cout << "module create " << lib.create(nullptr, &m.params, &m.handle) << std::endl;
    } else if (verb == "set") {
        int32_t id = 0;
        std::string value;
        words >> id >> value;
        std::vector<uint8_t> bytes = unhex(value);
        // The size travels by address beside the data, so it needs a variable that lives through
        // the call. Without a value the library gets a null data pointer and a size of 0.
        const int32_t size = static_cast<int32_t>(bytes.size());
        std::cout << "module set " << lib.set(m.handle, id, bytes.empty() ? nullptr : bytes.data(), &size) << std::endl;
    } else if (verb == "get") {
        int32_t id = 0;
        size_t size = 0;
        words >> id >> size;
        std::vector<uint8_t> value(size);
        const int32_t status = lib.get(m.handle, id, value.empty() ? nullptr : value.data(), nullptr);
        // The bytes are shown only when the call succeeded; after a failure the buffer may still
        // hold nothing but its initial zeros, which would look like a real value.
        std::cout << "module get " << status << " " << hex(value.data(), status == 0 ? value.size() : 0) << std::endl;
    } else if (verb == "run") {
        std::string in, out;
        words >> in >> out;
        std::cout << "module ran " << runModule(lib, m, in, out) << std::endl;
    } else if (verb == "reset") {
        std::cout << "module reset " << lib.reset(m.handle) << std::endl;
    } else if (verb == "destroy") {
        std::cout << "module destroy " << lib.destroy(m.handle) << std::endl;
        // Forgets the handle so that later actions pass null instead of a destroyed module.
        m.handle = nullptr;
    } else {
        std::cout << "unknown module " << verb << std::endl;
    }
}

}  // namespace

// Takes the library's path as its argument and returns 2 if it is missing, or if the library or
// one of its symbols can't be loaded. Otherwise commands are handled one by one on this thread
// until the input ends or a stream is stopped.
int main(int argc, char **argv) {
    if (argc < 2) {
        std::cerr << "usage: asp_host LIBRARY < commands" << std::endl;
        return 2;
    }
    // RTLD_NOW makes unresolved functions fail here with a message instead of at their first call,
    // and RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void *handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::cerr << "dlopen: " << dlerror() << std::endl;
        return 2;
    }
    Library lib{};
    if (!resolve(handle, "asp_init", &lib.init) || !resolve(handle, "asp_parameterized_init", &lib.initParam) ||
        !resolve(handle, "asp_deinit", &lib.deinit) || !resolve(handle, "asp_create_pipeline", &lib.create) ||
        !resolve(handle, "asp_destroy_pipeline", &lib.destroy) || !resolve(handle, "asp_command", &lib.command) ||
        !resolve(handle, "asp_process", &lib.process) || !resolve(handle, "asp_set_device", &lib.device) ||
        !resolve(handle, "asp_set_event_callback", &lib.setEventCallback) ||
        !resolve(handle, "asp_set_ext_ref_sync_status", &lib.sync) ||
        !resolve(handle, "asp_process_ext", &lib.processExt) || !resolve(handle, "asp_process_3p", &lib.process3p) ||
        !resolve(handle, "asp_set_strevo_callback", &lib.setStrevoCallback) ||
        !resolve(handle, "asp_unset_event_callback", &lib.unsetEventCallback) ||
        !resolve(handle, "asp_unset_strevo_callback", &lib.unsetStrevoCallback))
        return 2;
    // The leveller's functions are required as well, so a library without them is refused even if
    // no module command follows.
    ModuleLibrary modules{};
    if (!resolve(handle, "AAModuleASP_LoadConfig", &modules.load) || !resolve(handle, "AAModuleASP_Create", &modules.create) ||
        !resolve(handle, "AAModuleASP_SetParam", &modules.set) || !resolve(handle, "AAModuleASP_GetParam", &modules.get) ||
        !resolve(handle, "AAModuleASP_Process", &modules.process) || !resolve(handle, "AAModuleASP_Reset", &modules.reset) ||
        !resolve(handle, "AAModuleASP_Destroy", &modules.destroy))
        return 2;
    Module module;
    // Registered before any command is read, so events raised during init already have a receiver.
    lib.setEventCallback(onEvent, nullptr);
    std::map<std::string, Pipeline> pipelines;
    std::string line;
    while (std::getline(std::cin, line)) {
        // A new stream for each line, so arguments that fail to parse in one command leave no
        // error state for the next.
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "init") {
            std::string path;
            words >> path;
            int32_t status;
            if (path.empty()) {
                status = lib.init();
            } else {
                // Zeroed first, so use_default_config is 0 whenever a path is given. snprintf cuts
                // the path at 255 characters and always ends it with a zero.
                InitInfo info{};
                std::snprintf(info.config_path, sizeof(info.config_path), "%s", path.c_str());
                status = lib.initParam(&info);
            }
            std::cout << "init " << status << std::endl;
        } else if (verb == "create") {
            std::string name;
            int32_t t, inF, inC, inR, outF, outC, outR;
            words >> name >> t >> inF >> inC >> inR >> outF >> outC >> outR;
            Pipeline p;
            p.handle = lib.create(t, inF, inC, inR, outF, outC, outR);
            // A frame holds one sample for each channel: 2 channels of format 1 make 2 * 2 = 4
            // bytes.
            p.inFrameBytes = inC * bytesPerSample(inF);
            p.outFrameBytes = outC * bytesPerSample(outF);
            p.inRate = inR;
            p.outRate = outR;
            std::cout << "create " << name << " " << (p.handle ? "ok" : "null") << std::endl;
            // Refused pipelines aren't stored, so a name found in the map always has a non-null
            // handle.
            if (p.handle) pipelines[name] = p;
        } else if (verb == "run") {
            std::vector<Stream> streams;
            Stream s;
            std::string inPath, outPath;
            bool bad = false;
            while (words >> s.name >> inPath >> outPath >> s.frames) {
                // Only noted here; the rest of the line is still read and its outputs are opened,
                // which empties those files even though the run is then refused.
                if (!pipelines.count(s.name)) bad = true;
                s.in = readSamples(inPath);
                s.out.open(outPath, std::ios::binary | std::ios::trunc);
                streams.push_back(std::move(s));
                // The old value was moved into the vector, so the next group starts from a fresh
                // Stream with its offset at 0.
                s = Stream();
            }
            if (bad || streams.empty()) {
                std::cout << "run bad" << std::endl;
                continue;
            }
            runPeriods(lib, pipelines, streams);
        } else if (verb == "stream") {
            std::string name, inPath;
            int32_t frames = 0;
            words >> name >> inPath >> frames;
            if (!pipelines.count(name)) {
                std::cout << "stream " << name << " bad" << std::endl;
                continue;
            }
            // False means a bad request or a refused period, and the host goes on with the next
            // command. True comes only after a stop signal; the host then shuts the library down
            // and exits without reading further lines.
            if (!streamPeriods(lib, pipelines[name], name, readSamples(inPath), frames)) continue;
            lib.deinit();
            std::cout << "deinit" << std::endl;
            return 0;
        } else if (verb == "command") {
            int32_t code;
            std::string data;
            uint32_t replySize = 0;
            words >> code >> data >> replySize;
            // "-" stands for no data; it holds the place of the argument so that a reply size can
            // still follow it.
            std::vector<uint8_t> bytes = data == "-" ? std::vector<uint8_t>() : unhex(data);
            std::vector<uint8_t> reply(replySize);
            const int32_t status = lib.command(nullptr, code, static_cast<uint32_t>(bytes.size()),
                                               bytes.empty() ? nullptr : bytes.data(), replySize ? &replySize : nullptr,
                                               reply.empty() ? nullptr : reply.data());
            // replySize may have been changed by the call, so it is limited to the buffer's real
            // size before the bytes are printed. A failed command shows none.
            const size_t shown = status == 0 ? std::min<size_t>(replySize, reply.size()) : 0;
            std::cout << "command " << code << " " << status << " " << hex(reply.data(), shown) << std::endl;
        } else if (verb == "capture") {
            // Sent as one record of five 32-bit integers, 20 bytes: the type first, then the four
            // descriptors. That is why the files start at index 1 and the closing loop leaves
            // index 0 alone.
            int32_t fds[5];
            std::string paths[4];
            words >> fds[0] >> paths[0] >> paths[1] >> paths[2] >> paths[3];
            for (int i = 0; i < 4; ++i) fds[i + 1] = open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int32_t status = lib.command(nullptr, 58, sizeof(fds), fds, nullptr, nullptr);
            if (status != 0)  // refused: the descriptors stay ours
                for (int i = 1; i < 5; ++i) close(fds[i]);
            std::cout << "capture " << status << std::endl;
        } else if (verb == "device") {
            std::string name;
            uint32_t mask = 0;
            words >> name >> mask;
            // An unknown name isn't caught here: the library gets a null handle and its own status
            // is printed. sync and destroy do the same.
            void *h = pipelines.count(name) ? pipelines[name].handle : nullptr;
            std::cout << "device " << lib.device(h, mask) << std::endl;
        } else if (verb == "nulls") {
            std::cout << nullCalls(lib) << std::endl;
        } else if (verb == "sync") {
            std::string name;
            int32_t status = 0;
            words >> name >> status;
            void *h = pipelines.count(name) ? pipelines[name].handle : nullptr;
            std::cout << "sync " << lib.sync(h, status) << std::endl;
        } else if (verb == "destroy") {
            std::string name;
            words >> name;
            const int32_t status = pipelines.count(name) ? lib.destroy(pipelines[name].handle) : lib.destroy(nullptr);
            pipelines.erase(name);
            std::cout << "destroy " << status << std::endl;
        } else if (verb == "deinit") {
            lib.deinit();
            std::cout << "deinit" << std::endl;
        } else if (verb == "module") {
            moduleVerb(modules, module, words);
        } else if (!verb.empty()) {
            // Only reached with a word on the line; blank lines are passed over without an answer.
            std::cout << "unknown " << verb << std::endl;
        }
    }
    return 0;
}
