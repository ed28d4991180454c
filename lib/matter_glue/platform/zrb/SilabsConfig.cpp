/*
 * Gives typed access to the objects of the NVM service through one shared handle, which Init opens
 * and the other methods rely on. Reads and writes first check the handle, then the key, and only
 * then touch the store, so a closed store and a bad key give different errors. Integers go through
 * two templates that tie the object's size to the type; strings, binary data and counters have
 * their own paths. Output arguments are set only once the data has been read.
 */
#include "matter_glue/platform/zrb/SilabsConfig.h"

#include <string.h>

#include "lib/support/CodeUtils.h"
#include "vesk/core/vesk_record.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

namespace {

// Null until Init succeeds in opening the record; a repeated Init keeps the handle it finds.
Nvm* sNvm;

// The largest string or binary value the store reads in one piece.
constexpr size_t kMaxObjectSize = 4096;

}  // namespace

CHIP_ERROR SilabsConfig::Init() {
    if(sNvm == nullptr) {
        sNvm = static_cast<Nvm*>(vesk_record_open(NVM_RECORD_NAME));
    }
    return CHIP_NO_ERROR;
}

bool SilabsConfig::IsInitialized() {
    return sNvm != nullptr;
}

// Accepts 0x87200 to 0x876FF and everything below 0x10000. So 0x87308 passes, while 0x87100 and
// 0x87700 are refused.
bool SilabsConfig::ValidConfigKey(Key key) {
    return (key >= SilabsConfigKey(kMatterFactory_KeyBase, 0x00) && key <= SilabsConfigKey(kMatterKvs_ExtendedRange, 0xFF)) ||
           key < 0x10000;
}

template <typename T>
CHIP_ERROR SilabsConfig::ReadInteger(Key key, T& val) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    size_t size = 0;
    VerifyOrReturnError(nvm_exists(sNvm, key, &size), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // A 2-byte object read as uint32_t is refused rather than widened, so changing the type of a
    // stored item needs a migration.
    VerifyOrReturnError(size == sizeof(T), CHIP_ERROR_INVALID_ARGUMENT);
    // Read into a local first, so the caller's variable keeps its old value when the read fails.
    T value;
    VerifyOrReturnError(nvm_read(sNvm, key, &value, sizeof(value)), CHIP_ERROR_INTERNAL);
    val = value;
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR SilabsConfig::WriteInteger(Key key, T val) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    return nvm_write(sNvm, key, &val, sizeof(val)) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    return ReadInteger(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) {
    return ReadInteger(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) {
    return ReadInteger(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) {
    return ReadInteger(key, val);
}
// The overload chosen here fixes the stored size, and the reader must use the same type. A plain
// int argument matches no overload exactly and is ambiguous, so callers need a typed value.
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) {
    return WriteInteger(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) {
    return WriteInteger(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) {
    return WriteInteger(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) {
    return WriteInteger(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    size_t size = 0;
    VerifyOrReturnError(nvm_exists(sNvm, key, &size), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // Room for the terminator is required: 5 characters need 6 bytes. The check uses the stored
    // size, so an empty string, stored as 1 byte, needs a buffer of 2. Unlike the binary read,
    // nothing is delivered in part.
    VerifyOrReturnError(buf != nullptr && bufSize >= size + 1, CHIP_ERROR_BUFFER_TOO_SMALL);
    if(size > 0) {
        VerifyOrReturnError(nvm_read(sNvm, key, buf, size), CHIP_ERROR_INTERNAL);
    }
    // An empty string is stored as a single 0 byte.
    if(size == 1 && buf[0] == '\0') {
        size = 0;
    }
    buf[size] = '\0';
    outLen = size;
    return CHIP_NO_ERROR;
}

// For a 10-byte object, offset 4 and a 4-byte buffer, 6 bytes are available and 4 are taken:
// outLen is 4 and the result is CHIP_ERROR_BUFFER_TOO_SMALL. That error therefore comes with valid
// data, unlike the others.
CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, void* buf, size_t bufSize, size_t& outLen, size_t offset) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    size_t size = 0;
    VerifyOrReturnError(nvm_exists(sNvm, key, &size), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // Keeps the subtraction below from wrapping. An offset equal to the size is allowed and yields
    // 0 bytes with success, even for a null buffer.
    VerifyOrReturnError(offset <= size, CHIP_ERROR_INVALID_ARGUMENT);
    size_t available = size - offset;
    size_t take = available < bufSize ? available : bufSize;
    if(take > 0) {
        VerifyOrReturnError(buf != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
        VerifyOrReturnError(nvm_read_partial(sNvm, key, buf, offset, take), CHIP_ERROR_INTERNAL);
    }
    outLen = take;
    return available > bufSize ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
    // Indexes 0x00 to 0x1F are counters; 0x20 would give 0x87420, past the last key 0x8741F.
    VerifyOrReturnError(key <= kMaxConfigKey_MatterCounter, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(nvm_exists(sNvm, key, nullptr), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    uint32_t value = 0;
    VerifyOrReturnError(nvm_read_counter(sNvm, key, &value), CHIP_ERROR_INTERNAL);
    val = value;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    Key key = SilabsConfigKey(kMatterCounter_KeyBase, counterIdx);
    VerifyOrReturnError(key <= kMaxConfigKey_MatterCounter, CHIP_ERROR_INVALID_ARGUMENT);
    return nvm_write_counter(sNvm, key, val) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

// strLen excludes the terminator: "abc" is written with 3. A terminator counted in would be stored
// and come back as part of the length.
CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    if(str == nullptr || strLen == 0) {
        const char empty = '\0';
        return nvm_write(sNvm, key, &empty, 1) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
    }
    return nvm_write(sNvm, key, str, strLen) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const void* data, size_t dataLen) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(dataLen <= kMaxObjectSize, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(data != nullptr || dataLen == 0, CHIP_ERROR_INVALID_ARGUMENT);
    const uint8_t nothing = 0;
    // Null data is accepted only with length 0, and the local byte then stands in so that
    // nvm_write still gets a valid address.
    return nvm_write(sNvm, key, dataLen == 0 ? &nothing : data, dataLen) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    VerifyOrReturnError(sNvm != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    // Lets EraseKvs and FactoryResetConfig sweep whole key ranges without knowing which objects
    // exist.
    if(!nvm_exists(sNvm, key, nullptr)) {
        return CHIP_NO_ERROR;
    }
    return nvm_delete(sNvm, key) ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

bool SilabsConfig::ConfigValueExists(Key key) {
    return sNvm != nullptr && ValidConfigKey(key) && nvm_exists(sNvm, key, nullptr);
}

// False also means a closed store or a refused key, so dataLen may be used only after true.
bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    return sNvm != nullptr && ValidConfigKey(key) && nvm_exists(sNvm, key, &dataLen);
}

// Boot count and operational hours lie in this range and are cleared too. The factory values, the
// key-value store and the migration counter at 0x87403 lie outside it, so a reset does not make
// the migrations run again.
CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    for(Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; key++) {
        ReturnErrorOnFailure(ClearConfigValue(key));
    }
    return CHIP_NO_ERROR;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
