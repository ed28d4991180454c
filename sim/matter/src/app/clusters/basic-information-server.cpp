// The Basic Information cluster's external attributes: identity from the device instance info
// provider, versions and ids from the configuration manager, and the standard's constants.
#include <stdio.h>
#include <string.h>

#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "platform/ConfigurationManager.h"
#include "platform/DeviceInstanceInfoProvider.h"
#include "protocols/interaction_model/StatusCode.h"

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace BasicInformation::Attributes;

// Matter 1.3: data model revision 17, standard version 1.3.0.0.
constexpr uint16_t kDataModelRevision = 17;
// The fields sit one per byte from the top: 0x01 is major 1, 0x03 is minor 3, and the two low
// bytes are zero. A change of standard version has to keep this layout and be made together with
// the data model revision above.
constexpr uint32_t kMatterVersion = 0x01030000;
constexpr uint16_t kMaxPathsPerInvoke = 1;
constexpr uint16_t kCaseSessionsPerFabric = 3;
constexpr uint16_t kSubscriptionsPerFabric = 3;

// A value the device does not know reads as empty (vendor, product and serial texts are the
// provisioning's business).
bool Unknown(CHIP_ERROR err) {
    // Only these four errors count as "not known". EncodeText and the numeric cases in Read turn
    // them into an empty or zero value, while any other error fails the read, so adding a code
    // here hides that failure from the client.
    return err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND || err == CHIP_ERROR_NOT_IMPLEMENTED ||
           err == CHIP_ERROR_INCORRECT_STATE || err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
}

// Fetches a text through the getter and encodes at most maxLength characters of it. The getter
// receives the buffer and a size that leaves room for the terminator: a limit of 32 asks for 33
// bytes, and the longest limit used here, 256, asks for 257 of the 258 available. A larger limit
// would be capped at the buffer size, so the buffer must grow with it.
template <typename Getter>
CHIP_ERROR EncodeText(AttributeValueEncoder& encoder, size_t maxLength, Getter get) {
    char buffer[258] = {};
    CHIP_ERROR err = get(buffer, maxLength + 1 < sizeof(buffer) ? maxLength + 1 : sizeof(buffer));
    if(Unknown(err)) {
        // A getter may have written something before it failed, so the text is cut back to empty
        // before encoding.
        buffer[0] = '\0';
    } else {
        ReturnErrorOnFailure(err);
    }
    // The length is bounded by maxLength as well as by the terminator, so a getter that fills its
    // whole space still yields no more than the attribute's limit.
    return encoder.Encode(CharSpan(buffer, strnlen(buffer, maxLength)));
}

// Answers reads of the root endpoint's Basic Information attributes and takes writes of Location
// alone. In both methods, success without encoding or decoding anything tells the interaction
// model that the attribute was not handled here, and the ordinary attribute storage then serves
// it.
class BasicInformationAttrAccess : public AttributeAccessInterface {
public:
    BasicInformationAttrAccess() : AttributeAccessInterface(MakeOptional(kRootEndpointId), BasicInformation::Id) {}

    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        DeviceLayer::DeviceInstanceInfoProvider* info = DeviceLayer::GetDeviceInstanceInfoProvider();
        DeviceLayer::ConfigurationManager& config = DeviceLayer::ConfigurationMgr();
        // This check comes before the switch because the lambdas below use the pointer unchecked.
        // It also means that a missing provider fails reads of the constants and of the
        // configuration manager's values.
        VerifyOrReturnError(info != nullptr, CHIP_ERROR_INCORRECT_STATE);
        switch(path.mAttributeId) {
        case DataModelRevision::Id:
            return encoder.Encode(kDataModelRevision);
        case VendorName::Id:
            return EncodeText(encoder, 32, [info](char* b, size_t n) { return info->GetVendorName(b, n); });
        case VendorID::Id:
        case ProductID::Id: {
            // Both ids share this path. The value starts at zero, so an id the provider does not
            // know is reported as 0 rather than as an error.
            uint16_t id = 0;
            CHIP_ERROR err = path.mAttributeId == VendorID::Id ? info->GetVendorId(id) : info->GetProductId(id);
            if(!Unknown(err)) {
                ReturnErrorOnFailure(err);
            }
            return encoder.Encode(id);
        }
        case ProductName::Id:
            return EncodeText(encoder, 32, [info](char* b, size_t n) { return info->GetProductName(b, n); });
        case Location::Id: {
            // Two letters and a terminator. Unlike the other texts, any failure or a length other
            // than 2 gives the placeholder "XX", so this attribute is always encoded with exactly
            // two characters.
            char code[3] = {};
            size_t length = 0;
            if(!config.GetCountryCode(code, sizeof(code), length).IsSuccess() || length != 2) {
                memcpy(code, "XX", 3);
            }
            return encoder.Encode(CharSpan(code, 2));
        }
        case HardwareVersion::Id: {
            uint16_t version = 0;
            CHIP_ERROR err = info->GetHardwareVersion(version);
            if(!Unknown(err)) {
                ReturnErrorOnFailure(err);
            }
            return encoder.Encode(version);
        }
        case HardwareVersionString::Id:
            return EncodeText(encoder, 64, [info](char* b, size_t n) { return info->GetHardwareVersionString(b, n); });
        case SoftwareVersion::Id: {
            uint32_t version = 0;
            // No fallback here: even a "not found" error fails the read, where an unknown hardware
            // version above reads as 0.
            ReturnErrorOnFailure(config.GetSoftwareVersion(version));
            return encoder.Encode(version);
        }
        case SoftwareVersionString::Id:
            return EncodeText(encoder, 64, [&config](char* b, size_t n) { return config.GetSoftwareVersionString(b, n); });
        case ManufacturingDate::Id: {
            // These stay uninitialised until the provider succeeds, so they may only be read in
            // the success branch.
            uint16_t year;
            uint8_t month, day;
            char date[17] = {};
            CHIP_ERROR err = info->GetManufacturingDate(year, month, day);
            if(err.IsSuccess()) {
                // Zero padding keeps the parts at fixed positions: year 2024, month 3, day 7
                // becomes "20240307". An unknown date skips this and leaves the zeroed buffer,
                // which encodes as an empty string.
                snprintf(date, sizeof(date), "%04u%02u%02u", year, month, day);
            } else if(!Unknown(err)) {
                return err;
            }
            return encoder.Encode(CharSpan(date, strlen(date)));
        }
        case PartNumber::Id:
            return EncodeText(encoder, 32, [info](char* b, size_t n) { return info->GetPartNumber(b, n); });
        case ProductURL::Id:
            return EncodeText(encoder, 256, [info](char* b, size_t n) { return info->GetProductURL(b, n); });
        case ProductLabel::Id:
            return EncodeText(encoder, 64, [info](char* b, size_t n) { return info->GetProductLabel(b, n); });
        case SerialNumber::Id:
            return EncodeText(encoder, 32, [info](char* b, size_t n) { return info->GetSerialNumber(b, n); });
        case UniqueID::Id:
            return EncodeText(encoder, 32, [&config](char* b, size_t n) { return config.GetUniqueId(b, n); });
        case CapabilityMinima::Id: {
            BasicInformation::Structs::CapabilityMinimaStruct::Type minima;
            minima.caseSessionsPerFabric = kCaseSessionsPerFabric;
            minima.subscriptionsPerFabric = kSubscriptionsPerFabric;
            return encoder.Encode(minima);
        }
        case MatterVersion::Id:
            return encoder.Encode(kMatterVersion);
        case MaxPathsPerInvoke::Id:
            return encoder.Encode(kMaxPathsPerInvoke);
        default:
            return CHIP_NO_ERROR;
        }
    }

    CHIP_ERROR Write(const ConcreteDataAttributePath& path, AttributeValueDecoder& decoder) override {
        if(path.mAttributeId != Location::Id) {
            return CHIP_NO_ERROR;
        }
        CharSpan location;
        ReturnErrorOnFailure(decoder.Decode(location));
        // The length must be exactly 2: "US" passes, "USA" or an empty string is answered with
        // ConstraintError and the stored code stays as it was. The span carries no terminator,
        // which is why its size is passed along to the store.
        VerifyOrReturnError(location.size() == 2, CHIP_IM_GLOBAL_STATUS(ConstraintError));
        return DeviceLayer::ConfigurationMgr().StoreCountryCode(location.data(), location.size());
    }
};

}  // namespace

AttributeAccessInterface* MakeBasicInformationAttrAccess() {
    return new BasicInformationAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip
