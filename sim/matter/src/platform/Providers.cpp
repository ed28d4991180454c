// The providers the application installs before the server starts.
#include "credentials/DeviceAttestationCredsProvider.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInfoProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "lib/support/CodeUtils.h"

namespace chip {

namespace DeviceLayer {

namespace {
// These start as null, and the getters return null until a provider is set. Nothing here deletes a
// provider: the caller keeps ownership and must keep it alive while it is installed.
CommissionableDataProvider* sCommissionableDataProvider;
DeviceInstanceInfoProvider* sDeviceInstanceInfoProvider;
DeviceInfoProvider* sDeviceInfoProvider;
}  // namespace

CommissionableDataProvider* GetCommissionableDataProvider() {
    return sCommissionableDataProvider;
}

// Null is ignored, so an installed provider can be replaced but not taken away. The other setters
// follow the same rule.
void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    if(provider != nullptr) {
        sCommissionableDataProvider = provider;
    }
}

DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return sDeviceInstanceInfoProvider;
}

void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    if(provider != nullptr) {
        sDeviceInstanceInfoProvider = provider;
    }
}

DeviceInfoProvider* GetDeviceInfoProvider() {
    return sDeviceInfoProvider;
}

void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    if(provider != nullptr) {
        sDeviceInfoProvider = provider;
    }
}

// Overwrites from index 0, deletes the surplus, then stores the length. Going from 5 labels to 3
// writes 0 to 2, deletes 3 and 4 and sets the length to 3. A failed write returns early, with the
// stored length untouched.
CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint, const UserLabelType* labels, size_t count) {
    size_t previous = 0;
    CHIP_ERROR err = GetUserLabelLength(endpoint, previous);
    // A length that cannot be read counts as zero, so a list not yet stored can still be written;
    // there is then no surplus to delete.
    if(!err.IsSuccess()) {
        previous = 0;
    }
    for(size_t i = 0; i < count; i++) {
        ReturnErrorOnFailure(SetUserLabelAt(endpoint, i, labels[i]));
    }
    for(size_t i = count; i < previous; i++) {
        DeleteUserLabelAt(endpoint, i);
    }
    return SetUserLabelLength(endpoint, count);
}

// The null array is never read, because with a count of 0 the write loop does not run.
CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
    return SetUserLabelList(endpoint, nullptr, 0);
}

}  // namespace DeviceLayer

namespace Credentials {

namespace {
DeviceAttestationCredentialsProvider* sDacProvider;
}

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider() {
    return sDacProvider;
}

void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider) {
    if(provider != nullptr) {
        sDacProvider = provider;
    }
}

}  // namespace Credentials

}  // namespace chip
