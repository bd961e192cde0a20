// Whole-stream AES-128-CBC: every chunk of a stream goes through one cipher
// context, the chaining carried from chunk to chunk and the padded final
// block produced at end of stream (PKCS#7, as OpenSSL pads). Output chunk
// boundaries therefore differ from the input's, and output chunks carry no
// timestamp and no format; an input chunk's release callback travels with
// the output produced from it.
#ifndef OXAD_CRYPTODATASINK_H
#define OXAD_CRYPTODATASINK_H

#include <cstdint>
#include <string>
#include <vector>

#include "oxad/Chunk.h"
#include "oxad/CryptoKeyUtil.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace Oxad {

class OXA_EXPORT CryptoDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    enum class Operation : int { Decrypt = 0, Encrypt = 1 };

    // Throws std::runtime_error "invalidKeySize" or "invalidIVSize" unless
    // the key and the IV are 16 bytes, and a cipher text when the cipher
    // cannot be set up. `caller` names the user in the log lines.
    CryptoDataSink(Operation operation, const CryptoKeyData &keyData, const std::string &caller);
    ~CryptoDataSink() override;

    const void *typeId() const override;
    // Bytes handed downstream so far.
    uint32_t bytes() const { return mBytes; }

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    void logOpenSSLError(const char *function);
    // Pushes `data` as an output chunk; false (logged) when handing it on
    // failed.
    bool pushOutput(std::shared_ptr<Chunk::Data> data, std::shared_ptr<std::function<void()>> completion);

    std::vector<unsigned char> mKey;
    std::vector<unsigned char> mIV;
    uint32_t mBytes = 0;
    int64_t mCpuTimeNs = 0;
    const Operation mOperation;
    const std::string mCaller;
    EVP_CIPHER_CTX *mCipherContext = nullptr;
};

}  // namespace Oxad

#endif
