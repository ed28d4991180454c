// Symmetric session keys behind handles, so that their bytes stay inside the keystore: the
// stack creates a key from raw bytes or derives one with HKDF, uses its handle for AES-CCM and
// destroys it when the session ends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Crypto {

constexpr size_t kAES_CCM128_Key_Length = 16;
using Aes128KeyByteArray = uint8_t[kAES_CCM128_Key_Length];

// An opaque handle to one AES-128 key of a keystore.
class Aes128KeyHandle {
public:
    Aes128KeyHandle() = default;
    ~Aes128KeyHandle();
    Aes128KeyHandle(const Aes128KeyHandle&) = delete;
    Aes128KeyHandle& operator=(const Aes128KeyHandle&) = delete;

    template <typename T>
    T& AsMutable() {
        static_assert(sizeof(T) <= sizeof(mContext), "the key context does not fit the handle");
        return *reinterpret_cast<T*>(mContext);
    }
    template <typename T>
    const T& As() const {
        static_assert(sizeof(T) <= sizeof(mContext), "the key context does not fit the handle");
        return *reinterpret_cast<const T*>(mContext);
    }

private:
    alignas(8) uint8_t mContext[kAES_CCM128_Key_Length] = {};
};

class SessionKeystore {
public:
    virtual ~SessionKeystore() = default;
    virtual CHIP_ERROR CreateKey(const Aes128KeyByteArray& keyMaterial, Aes128KeyHandle& key) = 0;
    // HKDF-SHA-256 of the secret, with salt and info, into a new key.
    virtual CHIP_ERROR DeriveKey(const ByteSpan& secret, const ByteSpan& salt, const ByteSpan& info,
                                 Aes128KeyHandle& key) = 0;
    virtual void DestroyKey(Aes128KeyHandle& key) = 0;
};

// Keys kept as their bytes inside the handle.
class RawKeySessionKeystore : public SessionKeystore {
public:
    CHIP_ERROR CreateKey(const Aes128KeyByteArray& keyMaterial, Aes128KeyHandle& key) override;
    CHIP_ERROR DeriveKey(const ByteSpan& secret, const ByteSpan& salt, const ByteSpan& info,
                         Aes128KeyHandle& key) override;
    void DestroyKey(Aes128KeyHandle& key) override;
};

}  // namespace Crypto
}  // namespace chip
