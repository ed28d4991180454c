/*
 * Keeps a small test certificate hierarchy in a folder and issues device certificates from it.
 * open() loads or creates four authorities: a root with an intermediate below it, and a Matter PAA
 * with a PAI below it. The issue_ methods use the intermediate for client certificates and the PAI
 * for the attestation certificate, so they need a successful open() first. All certificates pass
 * through make_certificate(), and results leave as DER. Two further functions check a passcode and
 * compute its SPAKE2+ verifier, independently of the authorities.
 */
#include "host/zorbel_host/provision_ca.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>

namespace {

// 7300 days, twice the life of the leaf certificates below.
constexpr long kCaDays = 3650 * 2;
constexpr long kLeafDays = 3650;
constexpr const char* kMatterVidOid = "1.3.6.1.4.1.37244.2.1";
constexpr const char* kMatterPidOid = "1.3.6.1.4.1.37244.2.2";

std::string hex16(uint16_t value) {
    // Four upper-case digits with leading zeros, so 0x2A becomes "002A"; the vendor and product
    // ids stand in the subject as this text.
    char text[8];
    snprintf(text, sizeof(text), "%04X", unsigned(value));
    return text;
}

EVP_PKEY* generate_p256() {
    return EVP_EC_gen("P-256");
}

EVP_PKEY* public_key_of_point(const std::vector<uint8_t>& point) {
    // An uncompressed P-256 point is the byte 0x04 followed by X and Y of 32 bytes each, 65 in
    // all. Compressed points are refused.
    if(point.size() != 65 || point[0] != 0x04) return nullptr;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    // The key stays null when a step fails, for example because the point is not on the curve. The
    // caller owns a key that is returned.
    if(ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return key;
}

void add_name_entry(X509_NAME* name, const char* field, const std::string& value) {
    // With 0 as second argument the field may be a short name such as "CN" or a dotted OID, which
    // the Matter attributes need.
    ASN1_OBJECT* object = OBJ_txt2obj(field, 0);
    // The -1 and 0 append a separate entry at the end, so the order of calls is the order within
    // the subject.
    X509_NAME_add_entry_by_OBJ(name, object, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                               int(value.size()), -1, 0);
    ASN1_OBJECT_free(object);
}

std::vector<uint8_t> der_of(X509* certificate) {
    // The first call only measures. The second writes and moves its pointer past the data, hence
    // the separate `out`.
    int size = i2d_X509(certificate, nullptr);
    if(size <= 0) return {};
    std::vector<uint8_t> der(size_t(size), 0);
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

struct Extension {
    int nid;
    const char* value;
};

// A certificate for `key` with `subject`, issued by `issuer` (null: self-signed with `signer`).
X509* make_certificate(X509_NAME* subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* signer, long days,
                       const std::vector<Extension>& extensions) {
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the one that permits extensions.
    X509_set_version(certificate, 2);
    // A random positive serial of 16 bytes.
    std::vector<uint8_t> serial = provision_random(16);
    // Clearing the top bit keeps the number positive, and setting the lowest bit keeps the first
    // byte from being zero, so the serial always takes 16 bytes: a first byte of 0x80 becomes
    // 0x01, 0xFE becomes 0x7F.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BIGNUM* number = BN_bin2bn(serial.data(), int(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    // Starts one day in the past, so that a verifier whose clock is somewhat behind accepts a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), days * 24 * 3600);
    X509_set_subject_name(certificate, subject);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : subject);
    // Has to precede the extensions, because the "hash" subject key identifier is computed from
    // the public key in the certificate.
    X509_set_pubkey(certificate, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The authority key identifier is read from the issuer given here; a self-signed certificate
    // serves as its own issuer.
    X509V3_set_ctx(&ctx, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    bool ok = true;
    for(const Extension& e : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value);
        // X509_add_ext() stores a copy, so the extension is freed in each round. Once ok is false
        // it stays false.
        ok = ok && extension && X509_add_ext(certificate, extension, -1) == 1;
        X509_EXTENSION_free(extension);
    }
    // Signing comes last, since the signature covers all the fields set above.
    if(!ok || X509_sign(certificate, signer, EVP_sha256()) <= 0) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

// The subject key identifier has to stand before the authority one: a self-signed authority finds
// its own identifier only if it has already been added.
const std::vector<Extension> kCaExtensions(const char* basic) {
    return {{NID_basic_constraints, basic},
            {NID_key_usage, "critical,keyCertSign,cRLSign"},
            {NID_subject_key_identifier, "hash"},
            {NID_authority_key_identifier, "keyid:always"}};
}

bool write_private(const std::string& path, const std::function<bool(FILE*)>& write, std::string* error) {
    // O_EXCL makes an existing file an error, so a stored key is never overwritten, and mode 0600
    // applies from the moment of creation.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if(fd < 0) {
        *error = "cannot create " + path + ": " + strerror(errno);
        return false;
    }
    FILE* file = fdopen(fd, "w");
    bool ok = file && write(file);
    // Success is reported only after the data has left both stdio's buffer and the kernel's cache.
    ok = file && fflush(file) == 0 && fsync(fd) == 0 && ok;
    if(file) {
        // fclose() also closes fd; closing fd directly is for a failed fdopen() alone.
        fclose(file);
    } else {
        close(fd);
    }
    if(!ok) *error = "cannot write " + path;
    return ok;
}

}  // namespace

std::vector<uint8_t> provision_random(size_t size) {
    std::vector<uint8_t> bytes(size);
    if(RAND_bytes(bytes.data(), int(size)) != 1) bytes.assign(size, 0);
    return bytes;
}

// One authority: its key and certificate, in `name`-key.pem and `name`-cert.pem.
class ProvisionAuthority {
public:
    // Both pointers are owned and may be null, so an early return in load_or_make() releases
    // whatever had been loaded by then.
    ~ProvisionAuthority() {
        EVP_PKEY_free(key);
        X509_free(certificate);
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

namespace {

struct AuthorityPlan {
    // The stem of both file names: "root" gives root-key.pem and root-cert.pem.
    const char* name;
    std::string common_name;
    bool matter_vid;
    // The basic constraints text, which differs between authorities in its path length.
    const char* basic;
};

// Loads the authority if both of its files exist, makes and stores it if neither does, and fills
// *out only on success. A null issuer means a self-signed authority.
bool load_or_make(const std::string& dir, const AuthorityPlan& plan, const ProvisionAuthority* issuer,
                  std::unique_ptr<ProvisionAuthority>* out, std::string* error) {
    auto authority = std::make_unique<ProvisionAuthority>();
    std::string key_path = dir + "/" + plan.name + "-key.pem";
    std::string cert_path = dir + "/" + plan.name + "-cert.pem";
    bool have_key = access(key_path.c_str(), F_OK) == 0, have_cert = access(cert_path.c_str(), F_OK) == 0;
    // A lone file is refused rather than completed, since a new key would not fit the certificate
    // that is there, nor what was issued under it.
    if(have_key != have_cert) {
        *error = dir + " holds only one of " + plan.name + "-key.pem and " + plan.name + "-cert.pem";
        return false;
    }
    if(have_key) {
        FILE* file = fopen(key_path.c_str(), "r");
        if(file) authority->key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        if(file) fclose(file);
        file = fopen(cert_path.c_str(), "r");
        if(file) authority->certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
        if(file) fclose(file);
        if(!authority->key || !authority->certificate) {
            *error = "cannot read " + key_path + " and " + cert_path;
            return false;
        }
        EVP_PKEY* issuer_key = issuer ? issuer->key : authority->key;
        // Checks the stored pair against the issuer just loaded: matter-pai must carry a signature
        // by matter-paa's key, and root one by its own. If the root pair were exchanged, the old
        // intermediate would fail here. X509_verify() looks at the signature, not at the dates.
        if(X509_verify(authority->certificate, issuer_key) != 1 ||
           X509_check_private_key(authority->certificate, authority->key) != 1) {
            *error = cert_path + " was not issued by this folder's issuer, or does not match its key";
            return false;
        }
        *out = std::move(authority);
        return true;
    }
    authority->key = generate_p256();
    X509_NAME* subject = X509_NAME_new();
    add_name_entry(subject, "O", "Zorbel Test");
    add_name_entry(subject, "CN", plan.common_name);
    if(plan.matter_vid) add_name_entry(subject, kMatterVidOid, hex16(kProvisionTestVendorId));
    // Without an issuer the new key signs its own certificate.
    authority->certificate =
        make_certificate(subject, authority->key, issuer ? issuer->certificate : nullptr,
                         issuer ? issuer->key : authority->key, kCaDays, kCaExtensions(plan.basic));
    X509_NAME_free(subject);
    if(!authority->key || !authority->certificate) {
        *error = std::string("cannot make the ") + plan.name + " certificate";
        return false;
    }
    EVP_PKEY* key = authority->key;
    X509* certificate = authority->certificate;
    // No cipher is given, so the key is stored without a passphrase and the loading branch needs
    // none.
    if(!write_private(key_path, [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; },
                      error) ||
       !write_private(cert_path, [&](FILE* f) { return PEM_write_X509(f, certificate) == 1; }, error)) {
        return false;
    }
    *out = std::move(authority);
    return true;
}

}  // namespace

// Constructor and destructor are defined here because the unique_ptr members need the complete
// ProvisionAuthority, which exists only in this file.
ProvisionAuthorities::ProvisionAuthorities() = default;
ProvisionAuthorities::~ProvisionAuthorities() = default;

bool ProvisionAuthorities::open(const std::string& dir, std::string* error) {
    // An existing folder is normal from the second run on. mkdir() makes one level only, so the
    // parent must exist.
    if(mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat info;
    // EEXIST also comes up when the path is a plain file, which this test sorts out.
    if(stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = dir + " is not a folder";
        return false;
    }
    // The folder holds private keys: only its owner may enter it.
    chmod(dir.c_str(), 0700);
    // The path length limits how many authorities may follow. The PAA's pathlen:1 leaves room for
    // the PAI; pathlen:0 on the intermediate and the PAI lets them sign leaf certificates only.
    const AuthorityPlan root = {"root", "Zorbel Test Root CA", false, "critical,CA:TRUE"};
    const AuthorityPlan intermediate = {"intermediate", "Zorbel Test Intermediate CA", false,
                                        "critical,CA:TRUE,pathlen:0"};
    const AuthorityPlan paa = {"matter-paa", "Zorbel Test Matter PAA", false, "critical,CA:TRUE,pathlen:1"};
    const AuthorityPlan pai = {"matter-pai", "Zorbel Test Matter PAI", true, "critical,CA:TRUE,pathlen:0"};
    // The order matters: && evaluates root_.get() and paa_.get() only after those authorities are
    // in place. It also stops at the first failure, whose message is then in *error.
    return load_or_make(dir, root, nullptr, &root_, error) &&
           load_or_make(dir, intermediate, root_.get(), &intermediate_, error) &&
           load_or_make(dir, paa, nullptr, &paa_, error) && load_or_make(dir, pai, paa_.get(), &pai_, error);
}

// These four dereference authorities that open() sets, so they may be called only after it has
// succeeded.
std::vector<uint8_t> ProvisionAuthorities::root_der() const { return der_of(root_->certificate); }
std::vector<uint8_t> ProvisionAuthorities::intermediate_der() const { return der_of(intermediate_->certificate); }
std::vector<uint8_t> ProvisionAuthorities::paa_der() const { return der_of(paa_->certificate); }
std::vector<uint8_t> ProvisionAuthorities::pai_der() const { return der_of(pai_->certificate); }

// For TLS client certificates: the key may sign a handshake but not other certificates.
static const std::vector<Extension> kClientExtensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                                         {NID_key_usage, "critical,digitalSignature"},
                                                         {NID_ext_key_usage, "clientAuth"},
                                                         {NID_subject_key_identifier, "hash"},
                                                         {NID_authority_key_identifier, "keyid:always"}};

bool ProvisionAuthorities::issue_for_request(const std::vector<uint8_t>& csr_der, std::vector<uint8_t>* certificate,
                                             std::string* error) const {
    // d2i_X509_REQ() advances the pointer it is given, so it gets a copy.
    const unsigned char* in = csr_der.data();
    X509_REQ* request = d2i_X509_REQ(nullptr, &in, long(csr_der.size()));
    if(!request) {
        *error = "the device's certificate request is not DER";
        return false;
    }
    // Borrowed from the request: it is not freed here, and the request must live until the
    // certificate is made.
    EVP_PKEY* key = X509_REQ_get0_pubkey(request);
    // The request is signed with the key it contains, which proves that the device holds the
    // private half.
    bool ok = key && X509_REQ_verify(request, key) == 1;
    if(!ok) *error = "the device's certificate request does not verify with its own key";
    // The subject is taken over from the request as it stands, while the extensions come from the
    // fixed list; any that the device asked for are ignored.
    X509* issued = ok ? make_certificate(X509_REQ_get_subject_name(request), key, intermediate_->certificate,
                                         intermediate_->key, kLeafDays, kClientExtensions)
                      : nullptr;
    if(ok && !issued) *error = "cannot issue the device certificate";
    if(issued) *certificate = der_of(issued);
    X509_free(issued);
    X509_REQ_free(request);
    return issued != nullptr;
}

bool ProvisionAuthorities::issue_for_point(const std::vector<uint8_t>& point, const std::string& common_name,
                                           std::vector<uint8_t>* certificate, std::string* error) const {
    EVP_PKEY* key = public_key_of_point(point);
    if(!key) {
        *error = "the device's public key is not a P-256 point";
        return false;
    }
    // A bare point brings no name with it, so the subject is built here from common_name.
    X509_NAME* subject = X509_NAME_new();
    add_name_entry(subject, "O", "Zorbel Test Devices");
    add_name_entry(subject, "CN", common_name);
    X509* issued =
        make_certificate(subject, key, intermediate_->certificate, intermediate_->key, kLeafDays, kClientExtensions);
    // The certificate has its own copy of the subject and its own reference to the key, so both
    // can go before it is encoded.
    X509_NAME_free(subject);
    EVP_PKEY_free(key);
    if(!issued) {
        *error = "cannot issue a certificate for " + common_name;
        return false;
    }
    *certificate = der_of(issued);
    X509_free(issued);
    return true;
}

bool ProvisionAuthorities::issue_dac(const std::vector<uint8_t>& point, const std::string& serial,
                                     std::vector<uint8_t>* certificate, std::string* error) const {
    EVP_PKEY* key = public_key_of_point(point);
    if(!key) {
        *error = "the device's attestation key is not a P-256 point";
        return false;
    }
    // The attestation certificate names both vendor and product; the vendor id is the same
    // constant that open() puts into the PAI's subject.
    X509_NAME* subject = X509_NAME_new();
    add_name_entry(subject, "O", "Zorbel Test");
    add_name_entry(subject, "CN", "Zorbel Test DAC " + serial);
    add_name_entry(subject, kMatterVidOid, hex16(kProvisionTestVendorId));
    add_name_entry(subject, kMatterPidOid, hex16(kProvisionTestProductId));
    const std::vector<Extension> extensions = {{NID_basic_constraints, "critical,CA:FALSE"},
                                               {NID_key_usage, "critical,digitalSignature"},
                                               {NID_subject_key_identifier, "hash"},
                                               {NID_authority_key_identifier, "keyid:always"}};
    // Signed by the PAI, not by the intermediate that issues the TLS certificates.
    X509* issued = make_certificate(subject, key, pai_->certificate, pai_->key, kLeafDays, extensions);
    X509_NAME_free(subject);
    EVP_PKEY_free(key);
    if(!issued) {
        *error = "cannot issue the attestation certificate";
        return false;
    }
    *certificate = der_of(issued);
    X509_free(issued);
    return true;
}

bool provision_spake2p_verifier(uint32_t passcode, const std::vector<uint8_t>& salt, uint32_t iterations,
                                std::vector<uint8_t>* verifier) {
    // The passcode enters the derivation as four bytes, lowest first: 12345679 is 0x00BC614F and
    // becomes 4F 61 BC 00.
    const unsigned char pin[4] = {uint8_t(passcode), uint8_t(passcode >> 8), uint8_t(passcode >> 16),
                                  uint8_t(passcode >> 24)};
    // Two values of 40 bytes each. Being 8 bytes longer than the 32-byte group order, they stay
    // almost evenly spread after the reduction below.
    unsigned char ws[80];
    if(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin), sizeof(pin), salt.data(), int(salt.size()),
                         int(iterations), EVP_sha256(), sizeof(ws), ws) != 1)
        return false;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* w0 = BN_bin2bn(ws, 40, nullptr);
    BIGNUM* w1 = BN_bin2bn(ws + 40, 40, nullptr);
    const BIGNUM* order = EC_GROUP_get0_order(group);
    EC_POINT* l = EC_POINT_new(group);
    // Reduces both halves modulo the group order, then computes L as w1 times the curve's
    // generator. The verifier holds L in place of w1, which cannot feasibly be computed back from
    // it.
    bool ok = group && ctx && w0 && w1 && l && BN_nnmod(w0, w0, order, ctx) == 1 && BN_nnmod(w1, w1, order, ctx) == 1 &&
              EC_POINT_mul(group, l, w1, nullptr, nullptr, ctx) == 1;
    if(ok) {
        verifier->assign(32 + 65, 0);
        // The layout is fixed: w0 in bytes 0 to 31, the uncompressed L in bytes 32 to 96, 97 in
        // all. The padded form keeps leading zeros of w0, without which L would shift.
        ok = BN_bn2binpad(w0, verifier->data(), 32) == 32 &&
             EC_POINT_point2oct(group, l, POINT_CONVERSION_UNCOMPRESSED, verifier->data() + 32, 65, ctx) == 65;
    }
    // The derived bytes, w0 and w1 are secrets, so they are overwritten before their memory is
    // given back. This runs on the failure path too.
    OPENSSL_cleanse(ws, sizeof(ws));
    EC_POINT_free(l);
    BN_clear_free(w0);
    BN_clear_free(w1);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
    return ok;
}

bool provision_passcode_is_valid(uint32_t passcode) {
    static const uint32_t trivial[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555,
                                       66666666, 77777777, 88888888, 99999999, 12345678, 87654321};
    // Accepts 1 to 99999998; the list then takes out repeated digits and the two plain sequences.
    // So 11111111 is refused and 11111112 is valid.
    if(passcode == 0 || passcode > 99999998) return false;
    for(uint32_t t : trivial)
        if(passcode == t) return false;
    return true;
}
