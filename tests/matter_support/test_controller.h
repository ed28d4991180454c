// A commissioner played against the device's Matter stack through the entry points that the
// network session layer calls: the window opens, a PASE session is established, the fail-safe is
// armed, the CSR is asked for, the root and the NOC are added, a CASE session of the new fabric
// completes commissioning, fabrics are removed. Commands, reads and writes go through the
// interaction model as a controller's messages would.
//
// Every call runs on the Matter thread with the stack lock held (from work scheduled there).
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "app-common/zap-generated/cluster-objects.h"
#include "app/ConcreteAttributePath.h"
#include "lib/core/CHIPError.h"
#include "lib/core/TLV.h"
#include "protocols/interaction_model/StatusCode.h"
#include "tests/matter_support/test_fabric_authority.h"
#include "transport/SecureSession.h"

using chip::Protocols::InteractionModel::Status;

// One command's answer: a status, or a response (an anonymous TLV structure).
struct InvokeAnswer {
    Status status = Status::Failure;
    bool has_response = false;
    chip::CommandId response_id = 0;
    std::vector<uint8_t> response;

    // Decodes the response; false when there is none or it does not decode.
    template <typename Decodable>
    bool decode(Decodable& out) const {
        if(!has_response) return false;
        chip::TLV::TLVReader reader;
        reader.Init(response.data(), response.size());
        if(!reader.Next().IsSuccess()) return false;
        return out.Decode(reader).IsSuccess();
    }
};

class TestController {
public:
    static constexpr chip::FabricId kFabricId = 0xFAB000000000001DULL;
    static constexpr chip::NodeId kDeviceNodeId = 0x00000000DE1CE001ULL;
    static constexpr chip::NodeId kAdminNodeId = 0x000000000000A11CULL;
    static constexpr uint16_t kAdminVendorId = 0xFFF1;

    TestController();
    ~TestController();

    // The device's basic window (as the Matter service opens it).
    CHIP_ERROR open_window(uint32_t seconds = 900);
    // A PASE session over the open window; false when the device refused it.
    bool establish_pase();
    // ArmFailSafe's commissioning error (kOk when armed); Failure status for no answer.
    chip::app::Clusters::GeneralCommissioning::CommissioningErrorEnum arm_fail_safe(uint16_t seconds, uint64_t breadcrumb = 0);
    // CSRRequest, AddTrustedRootCertificate and AddNOC; the NOC status (kOk: the fabric index
    // is kept for the CASE session).
    chip::app::Clusters::OperationalCredentials::NodeOperationalCertStatusEnum add_noc();
    // A CASE session of the new fabric from the administrator node.
    bool establish_case();
    chip::app::Clusters::GeneralCommissioning::CommissioningErrorEnum commissioning_complete();
    // Everything from opening the window to commissioning complete; false at the first step
    // that failed.
    bool commission();
    // RemoveFabric over the CASE session (or the given session).
    chip::app::Clusters::OperationalCredentials::NodeOperationalCertStatusEnum remove_fabric(
        chip::FabricIndex index, chip::Transport::SecureSession* over = nullptr);

    // A command through the interaction model over `session`.
    template <typename Request>
    InvokeAnswer invoke(chip::Transport::SecureSession* session, chip::EndpointId endpoint, const Request& request) {
        std::vector<uint8_t> payload(1024);
        chip::TLV::TLVWriter writer;
        writer.Init(payload.data(), payload.size());
        if(!request.Encode(writer, chip::TLV::AnonymousTag()).IsSuccess()) return InvokeAnswer();
        payload.resize(writer.GetLengthWritten());
        return invoke_raw(session, chip::app::ConcreteCommandPath(endpoint, Request::GetClusterId(), Request::GetCommandId()),
                          payload);
    }
    // A command with a payload as given (a TLV element).
    InvokeAnswer invoke_raw(chip::Transport::SecureSession* session, const chip::app::ConcreteCommandPath& path,
                            const std::vector<uint8_t>& payload);
    // An attribute read: its TLV element (anonymous tag) in `value`.
    Status read(chip::Transport::SecureSession* session, const chip::app::ConcreteAttributePath& path,
                std::vector<uint8_t>* value);
    // An attribute write of a TLV element (anonymous tag).
    Status write(chip::Transport::SecureSession* session, const chip::app::ConcreteAttributePath& path,
                 const std::vector<uint8_t>& value);

    chip::Transport::SecureSession* pase() const { return pase_; }
    chip::Transport::SecureSession* case_session() const { return case_; }
    chip::FabricIndex fabric_index() const { return fabric_index_; }
    TestFabricAuthority& authority() { return *authority_; }
    // A CASE session with any node id, privileges as the device's ACL grants them.
    chip::Transport::SecureSession* new_case_session(chip::NodeId peer, chip::FabricIndex fabric);

private:
    std::unique_ptr<TestFabricAuthority> authority_;
    chip::Transport::SecureSession* pase_ = nullptr;
    chip::Transport::SecureSession* case_ = nullptr;
    chip::FabricIndex fabric_index_ = chip::kUndefinedFabricIndex;
    uint16_t next_peer_session_ = 0x4000;
};

// TLV of one value (anonymous tag), for reads and writes.
template <typename T>
std::vector<uint8_t> tlv_of(const T& value) {
    std::vector<uint8_t> out(512);
    chip::TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    if(!chip::app::DataModel::Encode(writer, chip::TLV::AnonymousTag(), value).IsSuccess()) return {};
    out.resize(writer.GetLengthWritten());
    return out;
}
std::vector<uint8_t> tlv_null();

// Decodes a read value.
template <typename T>
bool tlv_decode(const std::vector<uint8_t>& bytes, T& value) {
    chip::TLV::TLVReader reader;
    reader.Init(bytes.data(), bytes.size());
    if(!reader.Next().IsSuccess()) return false;
    return chip::app::DataModel::Decode(reader, value).IsSuccess();
}
