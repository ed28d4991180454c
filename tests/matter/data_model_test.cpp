// The data model's configuration on the booted firmware, through the interaction model as a
// controller reaches it: the endpoints' device types and clusters, the command dispatcher's
// statuses and log lines, StartUpOnOff's range, nullability and privilege, and the accessors'
// null handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app-common/zap-generated/attributes/Accessors.h"
#include "app/CommandHandler.h"
#include "app/data-model/Decode.h"
#include "app/util/generic-callbacks.h"
#include "tests/matter/matter_fixture.h"

namespace {

using namespace chip::app::Clusters;
using chip::app::ConcreteAttributePath;
using chip::app::ConcreteCommandPath;

// The value is read over the controller's CASE session as raw TLV and then decoded element by
// element. DecodableList only walks the bytes in the local buffer, which is gone on return, so T
// must be a type that keeps no pointer into them, as the integers and the device type structure
// used here do not.
template <typename T>
std::vector<T> read_list(TestController& controller, chip::EndpointId endpoint, chip::ClusterId cluster,
                         chip::AttributeId attribute) {
    std::vector<T> items;
    std::vector<uint8_t> value;
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a failed read the code goes on, and the callers' size or equality checks see the wrong
    // list.
    EXPECT_EQ(controller.read(controller.case_session(), ConcreteAttributePath(endpoint, cluster, attribute), &value),
              Status::Success);
    chip::app::DataModel::DecodableList<T> list;
    EXPECT_TRUE(tlv_decode(value, list));
    auto it = list.begin();
    while(it.Next()) items.push_back(it.GetValue());
    // Next() returns false at the end of the list and also on a malformed element; only the status
    // tells a complete list from one cut short.
    EXPECT_TRUE(it.GetStatus().IsSuccess());
    return items;
}

// One commissioned system for the body, run on the Matter thread.
void with_commissioned_device(const std::function<void(TestController&)>& body, std::string* log = nullptr) {
    MatterSystem system;
    system.provision();
    FwSystemResult result = system.run([&](MatterHost& host) {
        host.init_and_wait_ready();
        TestController& controller = host.control();
        bool ok = false;
        // The result is carried out in a flag because an ASSERT inside the scheduled work would
        // leave only that lambda. Checked on the host task, it ends the run before the body can
        // use a controller without a session.
        host.on_matter([&] { ok = controller.commission(); });
        ASSERT_TRUE(ok);
        host.on_matter([&] { body(controller); });
    });
    // After a crash the function returns here and the caller's log string stays as it was. A
    // failed commission ends only the lambda above, so the log is still copied in that case.
    ASSERT_FALSE(result.crashed) << result.log;
    if(log) *log = result.log;
}

TEST(MatterDataModel, EndpointsCarryTheirDeviceTypesAndClusters) {
    with_commissioned_device([](TestController& controller) {
        auto root = read_list<Descriptor::Structs::DeviceTypeStruct::DecodableType>(controller, 0, Descriptor::Id,
                                                                                  Descriptor::Attributes::DeviceTypeList::Id);
        // The size is asserted first because indexing an empty vector would be undefined.
        ASSERT_EQ(root.size(), 1u);
        EXPECT_EQ(root[0].deviceType, 0x0016u);
        EXPECT_EQ(root[0].revision, 1);
        auto light = read_list<Descriptor::Structs::DeviceTypeStruct::DecodableType>(controller, 1, Descriptor::Id,
                                                                                   Descriptor::Attributes::DeviceTypeList::Id);
        ASSERT_EQ(light.size(), 1u);
        EXPECT_EQ(light[0].deviceType, 0x0100u);
        EXPECT_EQ(light[0].revision, 1);
        auto servers = read_list<chip::ClusterId>(controller, 1, Descriptor::Id, Descriptor::Attributes::ServerList::Id);
        // Vector equality fixes the order as well as the members, so a cluster added to the
        // endpoint, or the same clusters listed in another order, fails here.
        EXPECT_EQ(servers, (std::vector<chip::ClusterId>{0x0003, 0x0004, 0x0006, 0x001D}));
        auto parts = read_list<chip::EndpointId>(controller, 0, Descriptor::Id, Descriptor::Attributes::PartsList::Id);
        EXPECT_EQ(parts, (std::vector<chip::EndpointId>{1}));
    });
}

// The dispatcher's own answer to one command, as the interaction model would call it.
Status dispatch(const ConcreteCommandPath& path, const std::vector<uint8_t>& payload) {
    // This goes straight to the dispatcher with a default subject, so neither an access check nor
    // the accepted-command lists of the interaction model stand in front of it. The statuses
    // returned are therefore those of the dispatcher or of the cluster's own handler.
    chip::app::BufferedCommandHandler handler(chip::Access::SubjectDescriptor(), nullptr);
    chip::TLV::TLVReader reader;
    reader.Init(payload.data(), payload.size());
    // The dispatcher decodes from the element the reader stands on, so the reader is moved from
    // before the payload to its first element.
    EXPECT_TRUE(reader.Next().IsSuccess());
    chip::app::DispatchSingleClusterCommand(path, reader, &handler);
    // Exactly one answer is required: none would leave the status meaningless, and a second would
    // mean that the command was answered twice.
    EXPECT_EQ(handler.AnswerCount(), 1u);
    return handler.GetStatus();
}

TEST(MatterDataModel, TheDispatcherAnswersUnknownCommandsClustersAndBadPayloads) {
    std::string log;
    with_commissioned_device(
        [](TestController& controller) {
            std::vector<uint8_t> empty = {0x15, 0x18};  // an empty structure
            // Command 0x00 is Off, so the switch is off before the On command further down, and
            // the final check of the attribute shows a real change.
            EXPECT_EQ(dispatch(ConcreteCommandPath(1, OnOff::Id, 0x00), empty), Status::Success);
            EXPECT_EQ(dispatch(ConcreteCommandPath(1, OnOff::Id, 0x03), empty), Status::UnsupportedCommand);
            EXPECT_EQ(dispatch(ConcreteCommandPath(0, BasicInformation::Id, 0x00), empty), Status::UnsupportedCluster);
            // OffWithEffect whose payload is an unsigned integer, not a structure.
            EXPECT_EQ(dispatch(ConcreteCommandPath(1, OnOff::Id, OnOff::Commands::OffWithEffect::Id), {0x04, 0x07}),
                      Status::InvalidCommand);
            // Through the interaction model, which checks the accepted-command lists first.
            chip::Transport::SecureSession* s = controller.case_session();
            EXPECT_EQ(controller.invoke_raw(s, ConcreteCommandPath(1, OnOff::Id, 0x03), empty).status,
                      Status::UnsupportedCommand);
            EXPECT_EQ(controller.invoke_raw(s, ConcreteCommandPath(1, OnOff::Id, 0x01), empty).status, Status::Success);
            // Starting from false keeps a failed Get from passing as a switched-on light.
            bool on = false;
            EXPECT_EQ(OnOff::Attributes::OnOff::Get(1, &on), Status::Success);
            EXPECT_TRUE(on);
        },
        &log);
    // The log prints an id as two groups of four hex digits, so command 0x03 appears as
    // 0x0000_0003 and BasicInformation as 0x0000_0028. The last search stops before the error
    // number, which leaves the exact TLV error open.
    EXPECT_NE(log.find("Unknown command 0x0000_0003 for cluster 0x0000_0006"), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown cluster 0x0000_0028"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to dispatch command, TLVError="), std::string::npos) << log;
}

TEST(MatterDataModel, StartUpOnOffWritesAreRangeCheckedNullableAndNeedManage) {
    with_commissioned_device([](TestController& controller) {
        ConcreteAttributePath path(1, OnOff::Id, OnOff::Attributes::StartUpOnOff::Id);
        chip::Transport::SecureSession* admin = controller.case_session();
        EXPECT_EQ(controller.write(admin, path, tlv_of(uint8_t(2))), Status::Success);
        // 2 is the highest mode accepted and 3 the first one refused. The Get below still finds
        // kToggle, the mode written as 2, which shows that the refused write did not alter the
        // stored value.
        EXPECT_EQ(controller.write(admin, path, tlv_of(uint8_t(3))), Status::ConstraintError);
        chip::app::DataModel::Nullable<OnOff::StartUpOnOffEnum> mode;
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, mode), Status::Success);
        ASSERT_FALSE(mode.IsNull());
        EXPECT_EQ(mode.Value(), OnOff::StartUpOnOffEnum::kToggle);
        EXPECT_EQ(controller.write(admin, path, tlv_null()), Status::Success);
        // The same variable still holds kToggle from the first Get, so it reads as null only if
        // this Get really overwrites it.
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, mode), Status::Success);
        EXPECT_TRUE(mode.IsNull());
        // A node the access control list does not name.
        chip::Transport::SecureSession* stranger = controller.new_case_session(0x5757, controller.fabric_index());
        ASSERT_NE(stranger, nullptr);
        // The value 1 is within the range, so a refusal can only come from the missing privilege
        // and not from the constraint check.
        EXPECT_EQ(controller.write(stranger, path, tlv_of(uint8_t(1))), Status::UnsupportedAccess);
        std::vector<uint8_t> value;
        EXPECT_EQ(controller.read(stranger, ConcreteAttributePath(0, OperationalCredentials::Id,
                                                                  OperationalCredentials::Attributes::NOCs::Id),
                                  &value),
                  Status::UnsupportedAccess);
        // The administrator reads the very path refused to the other node, which shows that the
        // attribute exists and that the refusal depended on who asked.
        EXPECT_EQ(controller.read(admin, ConcreteAttributePath(0, OperationalCredentials::Id,
                                                               OperationalCredentials::Attributes::NOCs::Id),
                                  &value),
                  Status::Success);
    });
}

TEST(MatterDataModel, AccessorsKeepTheNullMarkerApart) {
    with_commissioned_device([](TestController&) {
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Set(1, OnOff::StartUpOnOffEnum::kOn), Status::Success);
        // 0xFF is how a nullable 8-bit enum is stored when it is null. Were Set to accept it, a
        // caller passing a value would silently store null, so null has to go through SetNull.
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Set(1, OnOff::StartUpOnOffEnum(0xFF)), Status::ConstraintError);
        chip::app::DataModel::Nullable<OnOff::StartUpOnOffEnum> mode;
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, mode), Status::Success);
        ASSERT_FALSE(mode.IsNull());
        EXPECT_EQ(mode.Value(), OnOff::StartUpOnOffEnum::kOn);  // unchanged by the refused value
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::SetNull(1), Status::Success);
        EXPECT_EQ(OnOff::Attributes::StartUpOnOff::Get(1, mode), Status::Success);
        EXPECT_TRUE(mode.IsNull());
    });
}

}  // namespace
