// The Operational Credentials cluster: attestation, the operational key's CSR, trusted roots and
// NOCs into the fabric table (with the fabric's IPK and its administrator's ACL entry), labels
// and removal; the fabrics as attributes.
#include <stdlib.h>
#include <string.h>

#include "access/AccessControl.h"
#include "app-common/zap-generated/callback.h"
#include "app-common/zap-generated/cluster-objects.h"
#include "app/InteractionModelEngine.h"
#include "cluster-servers.h"
#include "app/server/Server.h"
#include "credentials/CHIPCert.h"
#include "credentials/DeviceAttestationCredsProvider.h"
#include "lib/support/logging/CHIPLogging.h"
#include "transport/SecureSession.h"

using chip::Protocols::InteractionModel::Status;

namespace chip {
namespace app {
namespace Clusters {

namespace {

using namespace OperationalCredentials;

// The nonce length that AttestationRequest and CSRRequest both demand exactly; a nonce of any
// other size is answered with InvalidCommand before anything is signed.
constexpr size_t kNonceLength = 32;
// Room for the attestation elements. A declaration of 600 bytes, a 32-byte nonce, a 4-byte
// timestamp and 64 bytes of firmware information make 700, which leaves 200 bytes for TLV tags,
// lengths and the enclosing structure. Raising one of those sizes means checking this one again.
constexpr size_t kMaxRspLen = 900;
constexpr size_t kCertificationDeclarationMax = 600;
constexpr size_t kMaxDacLength = 600;

// TLV tags of the attestation and NOCSR elements.
constexpr uint8_t kTagCertificationDeclaration = 1;
constexpr uint8_t kTagAttestationNonce = 2;
constexpr uint8_t kTagTimestamp = 3;
constexpr uint8_t kTagFirmwareInfo = 4;
// Tag numbers start again at 1 because the NOCSR elements are a structure of their own, separate
// from the attestation elements above.
constexpr uint8_t kTagCsr = 1;
constexpr uint8_t kTagCsrNonce = 2;

// Serves the cluster's attributes straight from the fabric table at read time and keeps no copy,
// so a fabric that was just added, updated or removed shows up in the next read. It is registered
// for the root endpoint only.
class OperationalCredentialsAttrAccess : public AttributeAccessInterface {
public:
    OperationalCredentialsAttrAccess()
        : AttributeAccessInterface(MakeOptional(kRootEndpointId), OperationalCredentials::Id) {}

    // Each list attribute walks the whole fabric table inside its encoding lambda and skips the
    // slots that are not initialized. An error while fetching a certificate or encoding an item
    // ends the walk and becomes the result of the read.
    CHIP_ERROR Read(const ConcreteReadAttributePath& path, AttributeValueEncoder& encoder) override {
        FabricTable& fabrics = Server::GetInstance().GetFabricTable();
        FabricIndex accessing = encoder.AccessingFabricIndex();
        switch(path.mAttributeId) {
        case Attributes::NOCs::Id:
            // Fabric-sensitive: the accessing fabric's NOC only.
            return encoder.EncodeList([&fabrics, accessing](const auto& list) -> CHIP_ERROR {
                for(const FabricInfo& info : fabrics) {
                    // The fabric check is made by hand here, so the NOC and ICAC of other fabrics
                    // are not even fetched. A reader without a fabric of its own gets an empty
                    // list.
                    if(!info.IsInitialized() || info.GetFabricIndex() != accessing) {
                        continue;
                    }
                    // The buffers and spans are declared inside the loop because a fetch narrows
                    // its span to the certificate's real length; each pass needs spans of full
                    // capacity again.
                    uint8_t noc[Credentials::kMaxCHIPCertLength], icac[Credentials::kMaxCHIPCertLength];
                    MutableByteSpan nocSpan(noc), icacSpan(icac);
                    ReturnErrorOnFailure(fabrics.FetchNOCCert(info.GetFabricIndex(), nocSpan));
                    ReturnErrorOnFailure(fabrics.FetchICACert(info.GetFabricIndex(), icacSpan));
                    Structs::NOCStruct::Type item;
                    item.noc = nocSpan;
                    // A fabric whose NOC is signed directly by the root has no intermediate
                    // certificate. The empty span then leaves the field null instead of encoding a
                    // zero-length certificate.
                    if(!icacSpan.empty()) {
                        item.icac.SetNonNull(icacSpan);
                    }
                    item.fabricIndex = info.GetFabricIndex();
                    ReturnErrorOnFailure(list.Encode(item));
                }
                return CHIP_NO_ERROR;
            });
        case Attributes::Fabrics::Id:
            // Unlike NOCs, this list is not narrowed to the accessing fabric in the loop: each
            // initialized fabric gets an entry. The fabric index set on the item tells the reader
            // whose entry it is.
            return encoder.EncodeList([&fabrics](const auto& list) -> CHIP_ERROR {
                for(const FabricInfo& info : fabrics) {
                    if(!info.IsInitialized()) {
                        continue;
                    }
                    Structs::FabricDescriptorStruct::Type item;
                    item.rootPublicKey = info.GetRootPubkey();
                    item.vendorID = static_cast<uint16_t>(info.GetVendorId());
                    item.fabricID = info.GetFabricId();
                    item.nodeID = info.GetNodeId();
                    item.label = info.GetFabricLabel();
                    item.fabricIndex = info.GetFabricIndex();
                    ReturnErrorOnFailure(list.Encode(item));
                }
                return CHIP_NO_ERROR;
            });
        case Attributes::SupportedFabrics::Id:
            return encoder.Encode(FabricTable::kMaxFabrics);
        case Attributes::CommissionedFabrics::Id:
            return encoder.Encode(fabrics.FabricCount());
        case Attributes::TrustedRootCertificates::Id:
            // One entry is written per initialized fabric without merging equal ones, so two
            // fabrics under the same root give the same certificate twice.
            return encoder.EncodeList([&fabrics](const auto& list) -> CHIP_ERROR {
                for(const FabricInfo& info : fabrics) {
                    if(!info.IsInitialized()) {
                        continue;
                    }
                    uint8_t rcac[Credentials::kMaxCHIPCertLength];
                    MutableByteSpan rcacSpan(rcac);
                    ReturnErrorOnFailure(fabrics.FetchRootCert(info.GetFabricIndex(), rcacSpan));
                    ReturnErrorOnFailure(list.Encode(ByteSpan(rcacSpan)));
                }
                return CHIP_NO_ERROR;
            });
        case Attributes::CurrentFabricIndex::Id:
            // Taken from the session that carries the read. Over PASE it is the undefined index
            // until AddNOC assigns the new fabric to that session.
            return encoder.Encode(accessing);
        // Nothing is encoded for other attributes. In the Matter SDK, success with an untouched
        // encoder lets the read go on to the ordinary attribute store.
        default:
            return CHIP_NO_ERROR;
        }
    }
};

// The index is put in the response only for kOk; with any other status the argument is ignored.
// Callers can therefore pass an index next to a status that may turn out to be a failure, as
// UpdateFabricLabel and RemoveFabric do.
void SendNOCResponse(CommandHandler* handler, const ConcreteCommandPath& path, NodeOperationalCertStatusEnum status,
                     FabricIndex index = kUndefinedFabricIndex) {
    Commands::NOCResponse::Type response;
    response.statusCode = status;
    if(status == NodeOperationalCertStatusEnum::kOk) {
        response.fabricIndex.SetValue(index);
    }
    handler->AddResponse(path, response);
}

// Translates a fabric table error into the cluster status for AddNOC and UpdateNOC. Errors without
// a line of their own, such as a certificate chain that does not verify, end as kInvalidNOC, so a
// new table error with a more precise meaning has to be added here to reach the administrator.
NodeOperationalCertStatusEnum ToNOCStatus(CHIP_ERROR err) {
    if(err == CHIP_ERROR_NO_MEMORY) {
        return NodeOperationalCertStatusEnum::kTableFull;
    }
    if(err == CHIP_ERROR_FABRIC_EXISTS) {
        return NodeOperationalCertStatusEnum::kFabricConflict;
    }
    if(err == CHIP_ERROR_INVALID_PUBLIC_KEY) {
        return NodeOperationalCertStatusEnum::kInvalidPublicKey;
    }
    if(err == CHIP_ERROR_WRONG_CERT_DN) {
        return NodeOperationalCertStatusEnum::kInvalidNodeOpId;
    }
    // Incorrect state from the table is reported as a missing CSR: the NOC arrived without a
    // pending operational key to match it.
    if(err == CHIP_ERROR_INCORRECT_STATE) {
        return NodeOperationalCertStatusEnum::kMissingCsr;
    }
    if(err == CHIP_ERROR_INVALID_FABRIC_INDEX) {
        return NodeOperationalCertStatusEnum::kInvalidFabricIndex;
    }
    return NodeOperationalCertStatusEnum::kInvalidNOC;
}

// Signs elements followed by the session's attestation challenge with the attestation key.
CHIP_ERROR SignWithChallenge(CommandHandler* handler, ByteSpan elements, MutableByteSpan& signature) {
    // The challenge belongs to one secure session, and mixing it into the signed message ties the
    // signature to that session, so it cannot be replayed in another. A command that arrived
    // without a secure session cannot be answered and fails here.
    Transport::SecureSession* session = handler->GetSecureSession();
    VerifyOrReturnError(session != nullptr, CHIP_ERROR_INCORRECT_STATE);
    Credentials::DeviceAttestationCredentialsProvider* dac = Credentials::GetDeviceAttestationCredentialsProvider();
    VerifyOrReturnError(dac != nullptr, CHIP_ERROR_INCORRECT_STATE);
    ByteSpan challenge = session->GetAttestationChallenge();
    // The signature covers one contiguous message, so both parts are copied together: the elements
    // first, then the challenge. The peer rebuilds the same sequence to verify it, which makes the
    // order part of the protocol. The challenge itself is not sent in the response.
    uint8_t* message = static_cast<uint8_t*>(malloc(elements.size() + challenge.size()));
    memcpy(message, elements.data(), elements.size());
    memcpy(message + elements.size(), challenge.data(), challenge.size());
    CHIP_ERROR err = dac->SignWithDeviceAttestationKey(ByteSpan(message, elements.size() + challenge.size()), signature);
    free(message);
    return err;
}

// False also when there is no secure session at all, so a false result does not prove that the
// command came over CASE. UpdateNOC therefore checks the fabric index as well.
bool SessionIsPASE(CommandHandler* handler) {
    Transport::SecureSession* session = handler->GetSecureSession();
    return session != nullptr && session->IsPASESession();
}

}  // namespace

// Returns a new heap object on each call and keeps no reference to it; its lifetime is up to the
// caller.
AttributeAccessInterface* MakeOperationalCredentialsAttrAccess() {
    return new OperationalCredentialsAttrAccess();
}

}  // namespace Clusters
}  // namespace app
}  // namespace chip

using namespace chip;
using namespace chip::app;
using namespace chip::app::Clusters;
using namespace chip::app::Clusters::OperationalCredentials;

// Builds the attestation elements as a TLV structure, signs them together with the session's
// challenge and returns both. The steps run as a chain on err: after the first failure the later
// ones are skipped, and control still reaches the single free at the end. Returning true says that
// the command has been answered here, whether with a response or a status.
bool emberAfOperationalCredentialsClusterAttestationRequestCallback(CommandHandler* commandObj,
                                                                    const ConcreteCommandPath& commandPath,
                                                                    const Commands::AttestationRequest::DecodableType& commandData) {
    if(commandData.attestationNonce.size() != kNonceLength) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    Credentials::DeviceAttestationCredentialsProvider* dac = Credentials::GetDeviceAttestationCredentialsProvider();
    // One heap block of 1500 bytes holds both parts, the declaration in the first 600 and the
    // elements in the 900 after it, which keeps them off the stack. It has a single owner and a
    // single free.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCertificationDeclarationMax + kMaxRspLen));
    uint8_t* declaration = buffer;
    uint8_t* elements = buffer + kCertificationDeclarationMax;
    MutableByteSpan cd(declaration, kCertificationDeclarationMax);
    uint8_t firmware[64];
    MutableByteSpan firmwareSpan(firmware);
    // A missing provider becomes an error here, and the err checks that follow are what keep dac
    // from being dereferenced when it is null.
    CHIP_ERROR err = dac == nullptr ? CHIP_ERROR_INCORRECT_STATE : dac->GetCertificationDeclaration(cd);
    if(err.IsSuccess()) {
        err = dac->GetFirmwareInformation(firmwareSpan);
    }
    TLV::TLVWriter writer;
    writer.Init(elements, kMaxRspLen);
    TLV::TLVType outer;
    if(err.IsSuccess()) err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagCertificationDeclaration), ByteSpan(cd));
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagAttestationNonce), commandData.attestationNonce);
    // The device has no trusted time: the timestamp is 0.
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagTimestamp), uint32_t(0));
    // Firmware information is optional: when the provider supplies none, the field is left out of
    // the structure rather than written empty.
    if(err.IsSuccess() && !firmwareSpan.empty()) err = writer.Put(TLV::ContextTag(kTagFirmwareInfo), ByteSpan(firmwareSpan));
    if(err.IsSuccess()) err = writer.EndContainer(outer);
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw];
    MutableByteSpan signatureSpan(signature);
    // The length is taken only after the container has been closed, so the signature covers the
    // complete structure. The response below must carry exactly the same bytes or verification
    // fails at the peer.
    if(err.IsSuccess()) err = SignWithChallenge(commandObj, ByteSpan(elements, writer.GetLengthWritten()), signatureSpan);
    if(err.IsSuccess()) {
        Commands::AttestationResponse::Type response;
        response.attestationElements = ByteSpan(elements, writer.GetLengthWritten());
        response.attestationSignature = signatureSpan;
        // The response only points into buffer and signature, so it has to be added before buffer
        // is freed.
        commandObj->AddResponse(commandPath, response);
    } else {
        ChipLogError(Zcl, "Attestation failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        commandObj->AddStatus(commandPath, Status::Failure);
    }
    free(buffer);
    return true;
}

// Returns either the device's own attestation certificate or the intermediate that issued it,
// whichever the request names. A commissioner asks twice to get both. No fail-safe is needed,
// since nothing is changed.
bool emberAfOperationalCredentialsClusterCertificateChainRequestCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const Commands::CertificateChainRequest::DecodableType& commandData) {
    Credentials::DeviceAttestationCredentialsProvider* dac = Credentials::GetDeviceAttestationCredentialsProvider();
    uint8_t* certificate = static_cast<uint8_t*>(malloc(kMaxDacLength));
    MutableByteSpan span(certificate, kMaxDacLength);
    CHIP_ERROR err;
    if(commandData.certificateType == CertificateChainTypeEnum::kDACCertificate) {
        err = dac == nullptr ? CHIP_ERROR_INCORRECT_STATE : dac->GetDeviceAttestationCert(span);
    } else if(commandData.certificateType == CertificateChainTypeEnum::kPAICertificate) {
        err = dac == nullptr ? CHIP_ERROR_INCORRECT_STATE : dac->GetProductAttestationIntermediateCert(span);
    } else {
        // A certificate type other than these two is the requester's mistake and gets
        // InvalidCommand, while a provider that is absent or fails gets Failure. This early return
        // has to free the buffer itself.
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        free(certificate);
        return true;
    }
    if(err.IsSuccess()) {
        Commands::CertificateChainResponse::Type response;
        response.certificate = span;
        commandObj->AddResponse(commandPath, response);
    } else {
        commandObj->AddStatus(commandPath, Status::Failure);
    }
    free(certificate);
    return true;
}

// Creates a pending operational key pair and returns its CSR with the nonce, signed by the
// attestation key. The private key stays on the device; the administrator turns the CSR into a NOC
// and sends it back with AddNOC or UpdateNOC, depending on the flag recorded at the end.
bool emberAfOperationalCredentialsClusterCSRRequestCallback(CommandHandler* commandObj,
                                                            const ConcreteCommandPath& commandPath,
                                                            const Commands::CSRRequest::DecodableType& commandData) {
    Server& server = Server::GetInstance();
    FailSafeContext& failSafe = server.GetFailSafeContext();
    bool forUpdate = commandData.isForUpdateNOC.ValueOr(false);
    // The fail-safe has to be armed for the accessing fabric, not merely armed. A PASE session
    // without a fabric matches the fail-safe that was armed with the undefined index when the
    // session was set up.
    if(!failSafe.IsFailSafeArmed(commandObj->GetAccessingFabricIndex())) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    // An update replaces the credentials of the fabric the session belongs to, which is why it is
    // not accepted over a PASE session.
    if(commandData.CSRNonce.size() != kNonceLength || (forUpdate && SessionIsPASE(commandObj))) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    // Once AddNOC or UpdateNOC has succeeded under this fail-safe, the key is settled, and another
    // CSR would prepare a key that neither command could use any more.
    if(failSafe.NocCommandHasBeenInvoked()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    uint8_t csr[Crypto::kMAX_CSR_Length];
    MutableByteSpan csrSpan(csr);
    // Left empty, it asks the table for a key for a fabric yet to be created; with a value, for a
    // replacement key of that existing fabric.
    Optional<FabricIndex> fabric;
    if(forUpdate) {
        fabric.SetValue(commandObj->GetAccessingFabricIndex());
    }
    CHIP_ERROR err = server.GetFabricTable().AllocatePendingOperationalKey(fabric, csrSpan);
    // The 64 bytes beyond the CSR hold the 32-byte nonce and leave 32 for the TLV framing.
    uint8_t elements[Crypto::kMAX_CSR_Length + 64];
    TLV::TLVWriter writer;
    writer.Init(elements, sizeof(elements));
    TLV::TLVType outer;
    if(err.IsSuccess()) err = writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer);
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagCsr), ByteSpan(csrSpan));
    if(err.IsSuccess()) err = writer.Put(TLV::ContextTag(kTagCsrNonce), commandData.CSRNonce);
    if(err.IsSuccess()) err = writer.EndContainer(outer);
    uint8_t signature[Crypto::kP256_ECDSA_Signature_Length_Raw];
    MutableByteSpan signatureSpan(signature);
    if(err.IsSuccess()) err = SignWithChallenge(commandObj, ByteSpan(elements, writer.GetLengthWritten()), signatureSpan);
    if(!err.IsSuccess()) {
        ChipLogError(Zcl, "CSRRequest failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        commandObj->AddStatus(commandPath, err == CHIP_ERROR_NO_MEMORY ? Status::ResourceExhausted : Status::Failure);
        return true;
    }
    // Recorded only after everything has succeeded. AddNOC refuses a key requested for an update
    // and UpdateNOC refuses one that was not, so a key cannot end up with the wrong command.
    failSafe.SetCsrRequestForUpdateNoc(forUpdate);
    Commands::CSRResponse::Type response;
    response.NOCSRElements = ByteSpan(elements, writer.GetLengthWritten());
    response.attestationSignature = signatureSpan;
    commandObj->AddResponse(commandPath, response);
    return true;
}

// First half of adding a fabric: the root is kept as pending in the fabric table until AddNOC uses
// it to build the new fabric.
bool emberAfOperationalCredentialsClusterAddTrustedRootCertificateCallback(
    CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
    const Commands::AddTrustedRootCertificate::DecodableType& commandData) {
    FailSafeContext& failSafe = Server::GetInstance().GetFailSafeContext();
    if(!failSafe.IsFailSafeArmed(commandObj->GetAccessingFabricIndex())) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    // One root is accepted per fail-safe period, and none after a NOC command, because the new
    // fabric's NOC must chain to exactly this pending root.
    if(failSafe.AddTrustedRootCertHasBeenInvoked() || failSafe.NocCommandHasBeenInvoked()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    CHIP_ERROR err = Server::GetInstance().GetFabricTable().AddNewPendingTrustedRootCert(commandData.rootCACertificate);
    if(!err.IsSuccess()) {
        ChipLogError(Zcl, "AddTrustedRootCertificate refused: %lx", static_cast<unsigned long>(err.AsInteger()));
        commandObj->AddStatus(commandPath, err == CHIP_ERROR_NO_MEMORY ? Status::ResourceExhausted : Status::InvalidCommand);
        return true;
    }
    // Set only on success, so a refused certificate does not use up the one attempt, and AddNOC
    // can rely on the flag to mean that a root is present.
    failSafe.SetAddTrustedRootCertInvoked();
    commandObj->AddStatus(commandPath, Status::Success);
    return true;
}

// Turns the pending root and operational key into a new fabric, then gives it what it needs to be
// administered: the identity protection key and one ACL entry. The checks come before any change,
// and a failure after the fabric exists undoes the steps already taken. The expected order is
// fail-safe, CSRRequest, AddTrustedRootCertificate, AddNOC.
bool emberAfOperationalCredentialsClusterAddNOCCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                        const Commands::AddNOC::DecodableType& commandData) {
    Server& server = Server::GetInstance();
    FailSafeContext& failSafe = server.GetFailSafeContext();
    FabricTable& fabrics = server.GetFabricTable();
    if(!failSafe.IsFailSafeArmed(commandObj->GetAccessingFabricIndex())) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    if(failSafe.NocCommandHasBeenInvoked() || failSafe.IsCsrRequestForUpdateNoc()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    // The exact size is required here because the key is later copied with a fixed length; a
    // shorter value would be read past its end.
    if(commandData.IPKValue.size() != Crypto::kIdentityProtectionKeySize) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    NodeId admin = commandData.caseAdminSubject;
    // The first administrator must be a node ID or a CASE authenticated tag whose version, the low
    // 16 bits, is not zero. 0xFFFFFFFD00010001 is tag 1 in version 1 and passes;
    // 0xFFFFFFFD00010000 has version 0 and is refused. Group IDs and other ranges are refused too,
    // since the ACL entry made below could never match a CASE session.
    if(!IsOperationalNodeId(admin) && !(IsCASEAuthTagNodeId(admin) && (admin & 0xFFFF) != 0)) {
        SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidAdminSubject);
        return true;
    }
    // Without a pending root the NOC has nothing to chain to, so it is reported as an invalid NOC
    // rather than as a constraint error.
    if(!failSafe.AddTrustedRootCertHasBeenInvoked()) {
        SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidNOC);
        return true;
    }
    FabricIndex newIndex = kUndefinedFabricIndex;
    // A missing ICAC becomes an empty span, meaning that the root signed the NOC directly.
    ByteSpan icac = commandData.ICACValue.ValueOr(ByteSpan());
    CHIP_ERROR err = fabrics.AddNewPendingFabricWithOperationalKeystore(commandData.NOCValue, icac,
                                                                        static_cast<uint16_t>(commandData.adminVendorId), &newIndex);
    if(!err.IsSuccess()) {
        ChipLogError(Zcl, "AddNOC refused: %lx", static_cast<unsigned long>(err.AsInteger()));
        SendNOCResponse(commandObj, commandPath, ToNOCStatus(err));
        return true;
    }
    // The fabric's identity protection key is its key set 0.
    const FabricInfo* info = fabrics.FindFabricWithIndex(newIndex);
    // The compressed fabric ID goes into deriving the operational keys from the epoch key, so it
    // can be obtained only now that the fabric exists.
    uint8_t compressed[Crypto::kCompressedFabricIdentifierSize];
    MutableByteSpan compressedSpan(compressed);
    Credentials::GroupDataProvider::KeySet ipk;
    ipk.keyset_id = Credentials::GroupDataProvider::kIdentityProtectionKeySetId;
    ipk.policy = Credentials::GroupDataProvider::SecurityPolicy::kTrustFirst;
    // Only the first epoch key slot is filled, and this count keeps the others from being taken
    // for keys.
    ipk.num_keys_used = 1;
    memcpy(ipk.epoch_keys[0].key, commandData.IPKValue.data(), Crypto::kIdentityProtectionKeySize);
    err = info->GetCompressedFabricIdBytes(compressedSpan);
    if(err.IsSuccess()) {
        err = server.GetGroupDataProvider()->SetKeySet(newIndex, compressedSpan, ipk);
    }
    // Wipes the local copy of the key on success and on failure alike, which is why it comes
    // before err is looked at.
    Crypto::ClearSecretData(ipk.epoch_keys[0].key, sizeof(ipk.epoch_keys[0].key));
    if(err.IsSuccess()) {
        // Without this entry nobody could administer the new fabric over CASE, as the
        // commissioner's access over PASE ends with commissioning.
        Access::AccessControl::Entry entry;
        entry.fabricIndex = newIndex;
        entry.privilege = Access::Privilege::kAdminister;
        entry.authMode = Access::AuthMode::kCase;
        entry.subjectCount = 1;
        entry.subjects[0] = admin;
        err = server.GetAccessControl().CreateEntry(entry);
    }
    if(!err.IsSuccess()) {
        ChipLogError(Zcl, "AddNOC: storing the fabric's key or ACL failed: %lx", static_cast<unsigned long>(err.AsInteger()));
        // Undoes the key set, the ACL entries and the pending fabric, whichever of the steps
        // failed. The pending root is kept, and since SetAddNocCommandInvoked has not been called,
        // the check at the top does not stop a further AddNOC. The administrator sees kTableFull
        // for each of these failures.
        server.GetGroupDataProvider()->RemoveFabric(newIndex);
        server.GetAccessControl().DeleteAllEntriesForFabric(newIndex);
        fabrics.RevertPendingOpCertsExceptRoot();
        SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kTableFull);
        return true;
    }
    // From here on further CSR, root and NOC commands under this fail-safe are refused. The
    // fail-safe is given the index so that it knows which fabric belongs to the unfinished
    // commissioning.
    failSafe.SetAddNocCommandInvoked(newIndex);
    // The commissioning session now speaks for the new fabric.
    Transport::SecureSession* session = commandObj->GetSecureSession();
    // Only a PASE session is moved. An administrator who adds a fabric over CASE keeps the session
    // in the fabric it was established for.
    if(session != nullptr && session->IsPASESession()) {
        session->SetFabricIndex(newIndex);
    }
    // The 64-bit node ID is printed as two 32-bit halves, because unsigned long may have only 32
    // bits: 0x0000000123456789 gives 00000001 and 23456789. The mask matters where it has 64.
    ChipLogProgress(Zcl, "Fabric 0x%x added: node 0x%08lX%08lX", newIndex, static_cast<unsigned long>(info->GetNodeId() >> 32),
                    static_cast<unsigned long>(info->GetNodeId() & 0xFFFFFFFF));
    SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kOk, newIndex);
    return true;
}

// Replaces the NOC of the accessing fabric with one for the key from a CSRRequest made for an
// update. Root, key set and ACL stay as they are, so there is nothing here to roll back.
bool emberAfOperationalCredentialsClusterUpdateNOCCallback(CommandHandler* commandObj, const ConcreteCommandPath& commandPath,
                                                           const Commands::UpdateNOC::DecodableType& commandData) {
    Server& server = Server::GetInstance();
    FailSafeContext& failSafe = server.GetFailSafeContext();
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // This comes before the fail-safe check, as a session without a fabric has nothing to update,
    // whatever the fail-safe's state.
    if(SessionIsPASE(commandObj) || !IsValidFabricIndex(fabric)) {
        commandObj->AddStatus(commandPath, Status::InvalidCommand);
        return true;
    }
    if(!failSafe.IsFailSafeArmed(fabric)) {
        commandObj->AddStatus(commandPath, Status::FailsafeRequired);
        return true;
    }
    // The last CSR must have asked for an update; this also catches the case of no CSRRequest at
    // all under this fail-safe.
    if(failSafe.NocCommandHasBeenInvoked() || !failSafe.IsCsrRequestForUpdateNoc()) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    CHIP_ERROR err = server.GetFabricTable().UpdatePendingFabricWithOperationalKeystore(
        fabric, commandData.NOCValue, commandData.ICACValue.ValueOr(ByteSpan()));
    if(!err.IsSuccess()) {
        SendNOCResponse(commandObj, commandPath, ToNOCStatus(err));
        return true;
    }
    failSafe.SetUpdateNocCommandInvoked();
    SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kOk, fabric);
    return true;
}

// Sets the label of the accessing fabric only; the request has no field to name another one.
bool emberAfOperationalCredentialsClusterUpdateFabricLabelCallback(CommandHandler* commandObj,
                                                                   const ConcreteCommandPath& commandPath,
                                                                   const Commands::UpdateFabricLabel::DecodableType& commandData) {
    FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    FabricIndex fabric = commandObj->GetAccessingFabricIndex();
    // The limit counts bytes, not characters, so a label with multi-byte UTF-8 characters reaches
    // it sooner.
    if(commandData.label.size() > FabricInfo::kFabricLabelMaxLengthInBytes) {
        commandObj->AddStatus(commandPath, Status::ConstraintError);
        return true;
    }
    if(fabrics.FindFabricWithIndex(fabric) == nullptr) {
        SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
        return true;
    }
    for(const FabricInfo& info : fabrics) {
        // Labels must differ between fabrics, with two exceptions: an empty label may be shared,
        // and the fabric's own entry is skipped, so sending its present label again succeeds. If
        // fabric 1 is called Home, fabric 2 gets kLabelConflict for Home, but fabric 1 does not.
        if(info.IsInitialized() && info.GetFabricIndex() != fabric && !commandData.label.empty() &&
           info.GetFabricLabel().data_equal(commandData.label)) {
            SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kLabelConflict);
            return true;
        }
    }
    CHIP_ERROR err = fabrics.SetFabricLabel(fabric, commandData.label);
    SendNOCResponse(commandObj, commandPath,
                    err.IsSuccess() ? NodeOperationalCertStatusEnum::kOk : NodeOperationalCertStatusEnum::kInvalidFabricIndex,
                    fabric);
    return true;
}

// The fabric to remove comes from the request, not from the session, so an administrator can
// remove another fabric as well as its own.
bool emberAfOperationalCredentialsClusterRemoveFabricCallback(CommandHandler* commandObj,
                                                              const ConcreteCommandPath& commandPath,
                                                              const Commands::RemoveFabric::DecodableType& commandData) {
    FabricTable& fabrics = Server::GetInstance().GetFabricTable();
    FabricIndex fabric = commandData.fabricIndex;
    // A fabric that is still pending is treated as unknown. It belongs to the commissioning in
    // progress, and taking it out here would pull it away from under the fail-safe that tracks it.
    if(!IsValidFabricIndex(fabric) || fabrics.FindFabricWithIndex(fabric) == nullptr ||
       fabric == fabrics.GetPendingNewFabricIndex()) {
        SendNOCResponse(commandObj, commandPath, NodeOperationalCertStatusEnum::kInvalidFabricIndex);
        return true;
    }
    CHIP_ERROR err = fabrics.Delete(fabric);
    SendNOCResponse(commandObj, commandPath,
                    err.IsSuccess() ? NodeOperationalCertStatusEnum::kOk : NodeOperationalCertStatusEnum::kInvalidFabricIndex,
                    fabric);
    return true;
}
