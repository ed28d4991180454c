/*
 * Plays the controller that commissions the device, inside the same process. Sessions are created
 * directly in the server's managers with a fixed challenge in place of a handshake, and commands,
 * reads and writes go to the interaction model engine as TLV, with the session's subject as the
 * caller. `commission` runs the full sequence: window, PASE, fail-safe, certificates, CASE,
 * completion. The steps share `pase_`, `case_` and `fabric_index_`, so calling them singly
 * requires the same order.
 */
#include "tests/matter_support/test_controller.h"

#include <string.h>

#include "app/CommandHandler.h"
#include "app/InteractionModelEngine.h"
#include "app/server/Server.h"
#include "crypto/CHIPCryptoPAL.h"
#include "lib/support/logging/CHIPLogging.h"

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;

namespace {

// The challenge a PASE or CASE handshake would have derived.
const uint8_t kChallenge[16] = {0xC4, 0x11, 0x3E, 0x9A, 0x70, 0x05, 0x5B, 0x21,
                                0x8F, 0xE2, 0x36, 0x14, 0xA9, 0x4D, 0x07, 0x6C};

}  // namespace

// The four bytes are just working room: an anonymous null is the single byte 14, and the vector is
// cut to what was written.
std::vector<uint8_t> tlv_null() {
    std::vector<uint8_t> out(4);
    TLV::TLVWriter writer;
    writer.Init(out.data(), out.size());
    writer.PutNull(TLV::AnonymousTag());
    out.resize(writer.GetLengthWritten());
    return out;
}

TestController::TestController() : authority_(std::make_unique<TestFabricAuthority>(kFabricId, 0xCACACACA00000001ULL, true)) {}

TestController::~TestController() = default;

CHIP_ERROR TestController::open_window(uint32_t seconds) {
    return Server::GetInstance().GetCommissioningWindowManager().OpenBasicCommissioningWindow(
        System::Clock::Seconds32(seconds), CommissioningWindowAdvertisement::kAllSupported);
}

// Tells the window manager that a PASE handshake has finished, without running one. The peer
// session number is drawn from the counter that CASE sessions use too, so sessions of both kinds
// get different numbers. A null result counts as failure.
bool TestController::establish_pase() {
    pase_ = Server::GetInstance().GetCommissioningWindowManager().OnPASESessionEstablished(next_peer_session_++,
                                                                                          ByteSpan(kChallenge));
    return pase_ != nullptr;
}

// Leaves `case_` alone, so a test can open further sessions for other peers or fabrics beside the
// controller's own. `establish_case` is the one that stores its result.
Transport::SecureSession* TestController::new_case_session(NodeId peer, FabricIndex fabric) {
    return Server::GetInstance().GetSecureSessionManager().NewSecureSession(
        Transport::SecureSessionType::kCASE, next_peer_session_++, peer, fabric, ByteSpan(kChallenge));
}

// Returns the answer in its initial state if the payload isn't readable TLV or the handler was
// given no answer. With a null session the command runs under a default subject descriptor.
InvokeAnswer TestController::invoke_raw(Transport::SecureSession* session, const ConcreteCommandPath& path,
                                        const std::vector<uint8_t>& payload) {
    InvokeAnswer answer;
    Access::SubjectDescriptor subject;
    if(session != nullptr) subject = session->GetSubjectDescriptor();
    // On the stack: the handler's deleting destructor is the firmware's, and the firmware's
    // delete only takes blocks of the firmware heap.
    BufferedCommandHandler handler(subject, session);
    TLV::TLVReader reader;
    reader.Init(payload.data(), payload.size());
    // Puts the reader on the payload's outermost element, which is where the engine receives it.
    if(!reader.Next().IsSuccess()) return answer;
    InteractionModelEngine::GetInstance()->InvokeCommand(handler, path, reader);
    if(!handler.HasAnswer()) return answer;
    answer.status = handler.GetStatus();
    answer.has_response = handler.HasResponse();
    answer.response_id = handler.GetResponseCommandId();
    ByteSpan response = handler.GetResponse();
    // The response is copied because the span refers to data of the handler, which is gone once
    // this function returns.
    answer.response.assign(response.data(), response.data() + response.size());
    return answer;
}

Status TestController::read(Transport::SecureSession* session, const ConcreteAttributePath& path,
                            std::vector<uint8_t>* value) {
    Access::SubjectDescriptor subject;
    if(session != nullptr) subject = session->GetSubjectDescriptor();
    // Limits the encoded attribute to 2048 bytes. The value is written under an anonymous tag, so
    // it stands alone as a top-level element that a reader can open directly.
    std::vector<uint8_t> buffer(2048);
    TLV::TLVWriter writer;
    writer.Init(buffer.data(), buffer.size());
    Status status =
        InteractionModelEngine::GetInstance()->ReadAttribute(subject, ConcreteReadAttributePath(path), writer,
                                                                   TLV::AnonymousTag());
    // `value` is touched only on success, and then holds just the bytes written. Callers that care
    // for the status alone may pass null.
    if(status == Status::Success && value != nullptr) {
        buffer.resize(writer.GetLengthWritten());
        *value = buffer;
    }
    return status;
}

Status TestController::write(Transport::SecureSession* session, const ConcreteAttributePath& path,
                             const std::vector<uint8_t>& value) {
    Access::SubjectDescriptor subject;
    if(session != nullptr) subject = session->GetSubjectDescriptor();
    TLV::TLVReader reader;
    reader.Init(value.data(), value.size());
    // InvalidAction from here means that the value had no readable first element; the engine was
    // not called in that case.
    if(!reader.Next().IsSuccess()) return Status::InvalidAction;
    return InteractionModelEngine::GetInstance()->WriteAttribute(subject, ConcreteDataAttributePath(path), reader);
}

GeneralCommissioning::CommissioningErrorEnum TestController::arm_fail_safe(uint16_t seconds, uint64_t breadcrumb) {
    GeneralCommissioning::Commands::ArmFailSafe::Type request;
    request.expiryLengthSeconds = seconds;
    request.breadcrumb = breadcrumb;
    // PASE takes precedence while both sessions exist, as they do between `establish_case` and
    // `commissioning_complete`. CASE is used only once `pase_` has been cleared.
    InvokeAnswer answer = invoke(case_ != nullptr && pase_ == nullptr ? case_ : pase_, kRootEndpointId, request);
    GeneralCommissioning::Commands::ArmFailSafeResponse::DecodableType response;
    // kUnknownEnumValue stands for a missing or undecodable response, so a caller can tell it from
    // an error code the device sent.
    if(!answer.decode(response)) return GeneralCommissioning::CommissioningErrorEnum::kUnknownEnumValue;
    return response.errorCode;
}

// Runs three commands over the PASE session: request a CSR, install the root, install the NOC
// issued for the CSR's key. Each needs the one before it, and the function stops at the first that
// fails. kUnknownEnumValue means that no NOC response was obtained; any other result is the
// device's own status.
OperationalCredentials::NodeOperationalCertStatusEnum TestController::add_noc() {
    using namespace OperationalCredentials;
    const auto failed = NodeOperationalCertStatusEnum::kUnknownEnumValue;
    uint8_t nonce[32];
    Crypto::DRBG_get_bytes(nonce, sizeof(nonce));
    Commands::CSRRequest::Type csrRequest;
    csrRequest.CSRNonce = ByteSpan(nonce);
    InvokeAnswer csrAnswer = invoke(pase_, kRootEndpointId, csrRequest);
    Commands::CSRResponse::DecodableType csrResponse;
    if(!csrAnswer.decode(csrResponse)) return failed;
    // The NOCSR elements: the CSR (tag 1) and the nonce (tag 2).
    TLV::TLVReader reader;
    reader.Init(csrResponse.NOCSRElements.data(), csrResponse.NOCSRElements.size());
    TLV::TLVType outer;
    ByteSpan csr;
    if(!reader.Next().IsSuccess() || !reader.EnterContainer(outer).IsSuccess()) return failed;
    // Goes through all members and picks out tag 1. `csr` is a view into the response and not a
    // copy, so the answer has to stay alive until the request has been verified.
    while(reader.Next().IsSuccess()) {
        if(reader.GetTag() == TLV::ContextTag(1)) reader.Get(csr);
    }
    Crypto::P256PublicKey nodeKey;
    // Besides checking the signature this yields the device's public key, which the authority then
    // certifies.
    if(!Crypto::VerifyCertificateSigningRequest(csr.data(), csr.size(), nodeKey).IsSuccess()) return failed;

    Commands::AddTrustedRootCertificate::Type root;
    root.rootCACertificate = ByteSpan(authority_->rcac().data(), authority_->rcac().size());
    // The root goes first because the NOC sent next chains up to it.
    if(invoke(pase_, kRootEndpointId, root).status != Status::Success) return failed;

    CertBytes noc = authority_->issue_noc(kDeviceNodeId, nodeKey);
    uint8_t ipk[Crypto::kIdentityProtectionKeySize];
    memset(ipk, 0x1A, sizeof(ipk));
    Commands::AddNOC::Type addNoc;
    addNoc.NOCValue = ByteSpan(noc.data(), noc.size());
    // The intermediate certificate is optional. Without one the field stays unset, which is not
    // the same as sending an empty certificate.
    if(!authority_->icac().empty()) addNoc.ICACValue.SetValue(ByteSpan(authority_->icac().data(), authority_->icac().size()));
    addNoc.IPKValue = ByteSpan(ipk);
    addNoc.caseAdminSubject = kAdminNodeId;
    addNoc.adminVendorId = static_cast<VendorId>(kAdminVendorId);
    InvokeAnswer nocAnswer = invoke(pase_, kRootEndpointId, addNoc);
    Commands::NOCResponse::DecodableType nocResponse;
    if(!nocAnswer.decode(nocResponse)) return failed;
    // The index is kept only from a successful response that carries one. After any other status
    // `fabric_index_` still holds its earlier value.
    if(nocResponse.statusCode == NodeOperationalCertStatusEnum::kOk && nocResponse.fabricIndex.HasValue()) {
        fabric_index_ = nocResponse.fabricIndex.Value();
    }
    return nocResponse.statusCode;
}

// Depends on the fabric index stored by `add_noc`, and uses the same node id that was named there
// as the administrator.
bool TestController::establish_case() {
    case_ = new_case_session(kAdminNodeId, fabric_index_);
    return case_ != nullptr;
}

GeneralCommissioning::CommissioningErrorEnum TestController::commissioning_complete() {
    GeneralCommissioning::Commands::CommissioningComplete::Type request;
    InvokeAnswer answer = invoke(case_, kRootEndpointId, request);
    GeneralCommissioning::Commands::CommissioningCompleteResponse::DecodableType response;
    if(!answer.decode(response)) return GeneralCommissioning::CommissioningErrorEnum::kUnknownEnumValue;
    // On any other result `pase_` is kept, so the caller can go on using the commissioning
    // session. Clearing it also moves later `arm_fail_safe` calls over to CASE.
    if(response.errorCode == GeneralCommissioning::CommissioningErrorEnum::kOk) {
        // The commissioning session ended with it.
        pase_ = nullptr;
    }
    return response.errorCode;
}

// Stops at the first step that fails and undoes nothing, so the sessions and the fail-safe stay as
// the earlier steps left them.
bool TestController::commission() {
    using GeneralCommissioning::CommissioningErrorEnum;
    // A window that is already open is used as it is; a new one is opened only if there is none.
    if(!Server::GetInstance().GetCommissioningWindowManager().IsCommissioningWindowOpen() && !open_window().IsSuccess()) {
        return false;
    }
    if(!establish_pase()) return false;
    // The fail-safe has to be armed before the credentials are added, and its 60 seconds have to
    // cover the remaining steps up to completion.
    if(arm_fail_safe(60) != CommissioningErrorEnum::kOk) return false;
    if(add_noc() != OperationalCredentials::NodeOperationalCertStatusEnum::kOk) return false;
    if(!establish_case()) return false;
    return commissioning_complete() == CommissioningErrorEnum::kOk;
}

OperationalCredentials::NodeOperationalCertStatusEnum TestController::remove_fabric(FabricIndex index,
                                                                                    Transport::SecureSession* over) {
    OperationalCredentials::Commands::RemoveFabric::Type request;
    request.fabricIndex = index;
    // Goes over the controller's own CASE session unless another one is given, which lets a
    // different administrator ask for the removal.
    InvokeAnswer answer = invoke(over != nullptr ? over : case_, kRootEndpointId, request);
    OperationalCredentials::Commands::NOCResponse::DecodableType response;
    if(!answer.decode(response)) return OperationalCredentials::NodeOperationalCertStatusEnum::kUnknownEnumValue;
    // Once the controller's own fabric is gone its session must not be used again, so the pointer
    // is dropped. Removing another fabric, or a refusal, leaves it in place.
    if(index == fabric_index_ && response.statusCode == OperationalCredentials::NodeOperationalCertStatusEnum::kOk) {
        case_ = nullptr;
    }
    return response.statusCode;
}
