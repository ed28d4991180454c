// zorbel-host provision --ca DIR: what a factory line does for a device, through the device's own
// interfaces (its `crypto` command and its backup channel), from the test profile. Every key but
// the five fixed test AES keys is generated on the device and never leaves it unwrapped; the
// certificates come from the test authorities in DIR, the device certificate issued for the
// device's own certificate request.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "host/zorbel_host/device_keys.h"
#include "host/zorbel_host/provision_ca.h"

namespace {

constexpr uint32_t kIterations = 1000;
constexpr size_t kSaltSize = 32;
// Key-storage types and partitions as the device numbers them.
constexpr int kTypeAes256 = 2, kTypeEcdsaPriv256 = 8, kTypeEcdsaPub256 = 10, kTypeCsr = 11, kTypeCertificate = 12,
              kTypeMatterAttestation = 13, kTypeMatterSetup = 14, kTypeMatterDeviceInfo = 15;
constexpr int kMain = 0, kUser = 1;
constexpr uint32_t kRecordMagic = 0x4F535452;
constexpr size_t kRecordHeaderSize = 28;
constexpr size_t kRecordDataSize = 996;
constexpr size_t kMainSize = 16384;

void provision_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host provision --ca DIR [--wipe] [--passcode N] [--discriminator N]\n"
            "\n"
            "Provisions the device with the test profile: the 41 records its key verification\n"
            "expects. The five AES keys are the profile's fixed test keys (they give no protection);\n"
            "every other key is generated on the device and stored wrapped by its network\n"
            "processor. DIR holds the test certificate authorities (made there once, mode 0700): a\n"
            "root and an intermediate for the TLS certificates, and a Matter PAA and PAI for the\n"
            "test vendor id 0xFFF1. The device certificate is issued for the device's own request.\n"
            "\n"
            "  --wipe             erase both key-storage partitions first (else they must be empty)\n"
            "  --passcode N       the Matter setup passcode (default: a random valid one)\n"
            "  --discriminator N  the Matter discriminator, 0 to 4095 (default: random)\n");
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for(uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

std::vector<uint8_t> le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

std::vector<uint8_t> text_item(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);  // stored with its terminator, as the Matter layer copies it
    return bytes;
}

// The test profile's AES key `id` (0 to 4): byte j is (32 * id + j) XOR 0xA5.
std::vector<uint8_t> test_aes_key(uint32_t id) {
    std::vector<uint8_t> key(32);
    for(uint32_t j = 0; j < 32; j++) key[j] = uint8_t((32 * id + j) ^ 0xA5);
    return key;
}

uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for(int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A stored record as key storage writes it: the header, then the data.
std::vector<uint8_t> stored_record(uint32_t type, uint32_t flags, uint32_t id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> record;
    auto put = [&](const std::vector<uint8_t>& bytes) { record.insert(record.end(), bytes.begin(), bytes.end()); };
    put(le32(kRecordMagic));
    put(le16(0xFFFF));
    put(le16(uint16_t(data.size())));
    put(le32(type));
    put(le32(flags));
    put(le32(id));
    put(le32(0xFFFFFFFF));
    std::vector<uint8_t> padded(data);
    padded.resize(kRecordDataSize, 0);
    uint32_t crc = crc32_of(record.data(), record.size());
    crc = crc32_of(padded.data(), padded.size(), crc);
    put(le32(crc));
    put(data);
    return record;
}

// The offset of the Main partition's free area in a dump, or false for a damaged log.
bool main_free_offset(const std::vector<uint8_t>& image, size_t* offset) {
    size_t at = 0;
    while(at + kRecordHeaderSize < kMainSize) {
        const uint8_t* h = image.data() + at;
        uint32_t magic = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
        if(magic == 0xFFFFFFFFu) {
            *offset = at;
            return true;
        }
        if(magic != kRecordMagic) return false;
        at += kRecordHeaderSize + (size_t(h[6]) | size_t(h[7]) << 8);
    }
    return false;
}

// The bytes of a `crypto read` output's key_data lines.
bool parse_key_data(const std::string& output, std::vector<uint8_t>* data) {
    size_t at = output.find("key_data:\n");
    if(at == std::string::npos) return false;
    data->clear();
    at += 10;
    for(size_t end; (end = output.find('\n', at)) != std::string::npos && end > at; at = end + 1) {
        std::string line = output.substr(at, end - at);
        size_t colon = line.find(": ");
        if(colon == std::string::npos) return false;
        for(size_t i = colon + 2; i + 1 < line.size(); i += 3) {
            char* stop = nullptr;
            std::string pair = line.substr(i, 2);
            long value = strtol(pair.c_str(), &stop, 16);
            if(*stop != '\0') return false;
            data->push_back(uint8_t(value));
        }
    }
    return true;
}

class Provisioner {
public:
    Provisioner(hostlink::LinkPort& link, const ProvisionAuthorities& ca) : shell_(link), backup_(link), ca_(ca) {}

    bool run(bool wipe, uint32_t passcode, uint16_t discriminator);
    const std::string& error() const { return error_; }
    std::string serial;

private:
    bool crypto(const std::string& args, ExecResult* result = nullptr);
    bool write(int partition, int type, uint32_t id, const std::vector<uint8_t>& data, bool wrap);
    bool read(int partition, int type, uint32_t id, std::vector<uint8_t>* data, bool* wrapped = nullptr);
    bool step(const char* what, bool ok);
    bool storage_empty(int partition, bool* empty);

    DeviceShell shell_;
    hostlink::BackupClient backup_;
    const ProvisionAuthorities& ca_;
    std::string error_;
};

bool Provisioner::crypto(const std::string& args, ExecResult* result) {
    ExecResult local;
    ExecResult* out = result ? result : &local;
    std::string error;
    if(!shell_.run("crypto " + args, out, &error)) {
        error_ = error;
        return false;
    }
    if(out->status != 0) {
        std::string shown = args.size() > 40 ? args.substr(0, 40) + "..." : args;
        error_ = "`crypto " + shown + "` failed:\n" + out->output;
        return false;
    }
    return true;
}

bool Provisioner::write(int partition, int type, uint32_t id, const std::vector<uint8_t>& data, bool wrap) {
    char head[64];
    snprintf(head, sizeof(head), "write %d %d %lx %d %zu ", partition, type, (unsigned long)id, wrap ? 1 : 0,
             data.size());
    return crypto(head + hex_of(data));
}

bool Provisioner::read(int partition, int type, uint32_t id, std::vector<uint8_t>* data, bool* wrapped) {
    char args[48];
    snprintf(args, sizeof(args), "read %d %d %lx", partition, type, (unsigned long)id);
    ExecResult result;
    if(!crypto(args, &result)) return false;
    if(!parse_key_data(result.output, data)) {
        error_ = std::string("`crypto ") + args + "` shows no key data:\n" + result.output;
        return false;
    }
    if(wrapped) *wrapped = result.output.find("key_flags: 0x00000001\n") != std::string::npos;
    return true;
}

bool Provisioner::step(const char* what, bool ok) {
    if(ok) fprintf(stderr, "zorbel-host provision: %s\n", what);
    return ok;
}

bool Provisioner::storage_empty(int partition, bool* empty) {
    ExecResult result;
    if(!crypto("list " + std::to_string(partition), &result)) return false;
    *empty = result.output.find("key:\t") == std::string::npos;
    return true;
}

bool Provisioner::run(bool wipe, uint32_t passcode, uint16_t discriminator) {
    std::string error;
    if(!shell_.open(&error) || !backup_.open(kDeviceRequestTimeoutMs)) {
        error_ = error.empty() ? "the device did not open its CryptoBackup channel" : error;
        return false;
    }
    ExecResult result;
    if(!crypto("protect", &result)) return false;
    if(result.output.find("read-only") != std::string::npos) {
        error_ = "the device's key storage is read-only (`crypto protect 0` makes it writable)";
        return false;
    }
    bool main_empty = false, user_empty = false;
    if(!storage_empty(kMain, &main_empty) || !storage_empty(kUser, &user_empty)) return false;
    if(wipe) {
        if(!step("both partitions erased", crypto("wipe 0") && crypto("wipe 1"))) return false;
    } else if(!main_empty || !user_empty) {
        error_ = "the device's key storage holds records already (--wipe erases them first)";
        return false;
    }
    serial = "ZRB" + hex_of(provision_random(6));
    for(auto& c : serial) c = char(toupper(c));

    // The five fixed test keys, and the rest of the symmetric and signing keys made on the device.
    for(uint32_t id = 0; id < 5; id++)
        if(!write(kMain, kTypeAes256, id, test_aes_key(id), true)) return false;
    if(!crypto("gen 0 2 5 1") || !crypto("gen 0 2 6 1")) return false;
    step("AES keys 0 to 6", true);
    std::vector<std::vector<uint8_t>> points(3);
    for(uint32_t id = 0; id < 3; id++) {
        if(!crypto("gen 0 8 " + std::to_string(id) + " 1") || !read(kMain, kTypeEcdsaPub256, id, &points[id]))
            return false;
    }
    step("signing keys 0 to 2", true);

    // The device's TLS key, its request and the chain.
    if(!crypto("gen_csr 0 11 0 CN=" + serial + ", O=Zorbel Test Devices, C=DE")) return false;
    std::vector<uint8_t> csr, device_cert;
    if(!read(kMain, kTypeCsr, 0x11, &csr)) return false;
    if(!ca_.issue_for_request(csr, &device_cert, &error_)) return false;
    if(!write(kMain, kTypeCertificate, 0x11, device_cert, false) ||
       !write(kMain, kTypeCertificate, 0x10, ca_.intermediate_der(), false))
        return false;
    for(uint32_t id = 0; id < 3; id++) {
        std::vector<uint8_t> certificate;
        if(!ca_.issue_for_point(points[id], serial + " key " + std::to_string(id), &certificate, &error_) ||
           !write(kMain, kTypeCertificate, id, certificate, false))
            return false;
    }
    // The trust slots: the profile's own authorities.
    const std::pair<uint32_t, std::vector<uint8_t>> anchors[] = {
        {0x03, ca_.root_der()}, {0x04, ca_.paa_der()}, {0x14, ca_.root_der()},
        {0x15, ca_.intermediate_der()}, {0x16, ca_.paa_der()}, {0x17, ca_.pai_der()}};
    for(const auto& [id, der] : anchors)
        if(!write(kMain, kTypeCertificate, id, der, false)) return false;
    step("device key, certificate request and certificates", true);

    // The attestation key: made in the User partition (empty until now), its wrapped blob moved
    // into Main as a Matter attestation record through the backup channel, the User partition
    // erased again.
    std::vector<uint8_t> attestation_point, blob, dac;
    bool wrapped = false;
    if(!crypto("gen 1 8 0 1") || !read(kUser, kTypeEcdsaPub256, 0, &attestation_point) ||
       !read(kUser, kTypeEcdsaPriv256, 0, &blob, &wrapped))
        return false;
    if(!wrapped || blob.size() != 32) {
        error_ = "the device did not store its attestation key wrapped";
        return false;
    }
    if(!ca_.issue_dac(attestation_point, serial, &dac, &error_)) return false;
    if(!write(kMain, kTypeMatterAttestation, 1, dac, false) ||
       !write(kMain, kTypeMatterAttestation, 2, ca_.pai_der(), false))
        return false;
    std::vector<uint8_t> image;
    size_t offset = 0;
    if(!backup_.dump(&image, &error_)) return false;
    if(!main_free_offset(image, &offset)) {
        error_ = "the Main partition's log is damaged";
        return false;
    }
    std::vector<uint8_t> record = stored_record(kTypeMatterAttestation, 1, 0, blob);
    if(offset + record.size() >= kMainSize) {
        error_ = "the Main partition is full";
        return false;
    }
    if(!backup_.write(uint32_t(offset), record.data(), record.size(), &error_)) return false;
    std::vector<uint8_t> moved;
    if(!read(kMain, kTypeMatterAttestation, 0, &moved, &wrapped) || !wrapped || moved != blob) {
        if(error_.empty()) error_ = "the attestation key record does not read back";
        return false;
    }
    if(!crypto("wipe 1")) return false;
    step("Matter attestation key and certificates", true);

    // Commissioning items and the device's identity.
    std::vector<uint8_t> salt = provision_random(kSaltSize), verifier;
    if(!provision_spake2p_verifier(passcode, salt, kIterations, &verifier)) {
        error_ = "cannot compute the SPAKE2+ verifier";
        return false;
    }
    time_t now = time(nullptr);
    struct tm today;
    gmtime_r(&now, &today);
    std::vector<uint8_t> date = le16(uint16_t(today.tm_year + 1900));
    date.push_back(uint8_t(today.tm_mon + 1));
    date.push_back(uint8_t(today.tm_mday));
    const std::pair<uint32_t, std::vector<uint8_t>> setup[] = {
        {0, salt}, {1, verifier}, {2, le32(kIterations)}, {3, le16(discriminator)}, {4, le32(passcode)}};
    for(const auto& [id, data] : setup)
        if(!write(kMain, kTypeMatterSetup, id, data, false)) return false;
    const std::pair<uint32_t, std::vector<uint8_t>> identity[] = {
        {0, le16(kProvisionTestVendorId)},
        {1, le16(kProvisionTestProductId)},
        {2, text_item("Zorbel Test Vendor")},
        {3, text_item("Zorbel Desk Light")},
        {4, text_item("ZRB-917-TEST")},
        {5, text_item("https://zorbel.invalid/desk-light")},
        {6, text_item("Desk status light")},
        {7, text_item(serial)},
        {8, date}};
    for(const auto& [id, data] : identity)
        if(!write(kMain, kTypeMatterDeviceInfo, id, data, false)) return false;
    step("Matter setup and device identity", true);

    // The device's own verdict, where its firmware reports one.
    std::string failure;
    if(!shell_.run("device_info", &result, &failure)) {
        error_ = failure;
        return false;
    }
    if(result.status != 127) {
        size_t at = result.output.find("sl_enclave_valid");
        size_t end = at == std::string::npos ? at : result.output.find('\n', at);
        std::string line = at == std::string::npos ? std::string() : result.output.substr(at, end - at);
        if(line.size() < 6 || line.compare(line.size() - 6, 6, ": true") != 0) {
            error_ = "the device does not report its key storage as valid:\n" + result.output;
            return false;
        }
    }
    shell_.close();
    return true;
}

bool parse_number(const char* text, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    unsigned long parsed = strtoul(text, &end, 10);
    if(end == text || *end != '\0' || parsed > max) return false;
    *value = uint32_t(parsed);
    return true;
}

}  // namespace

int cmd_provision(const HostOptions& options, int argc, char** argv) {
    std::string dir;
    bool wipe = false;
    uint32_t passcode = 0, discriminator = 0x10000;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--help" || arg == "-h") {
            provision_usage(stdout);
            return HostExitOk;
        }
        if(arg == "--ca" && i + 1 < argc) {
            dir = argv[++i];
        } else if(arg == "--wipe") {
            wipe = true;
        } else if(arg == "--passcode" && i + 1 < argc) {
            if(!parse_number(argv[++i], 99999999, &passcode) || !provision_passcode_is_valid(passcode)) {
                host_error("provision", std::string("not a valid setup passcode: ") + argv[i]);
                return HostExitUsage;
            }
        } else if(arg == "--discriminator" && i + 1 < argc) {
            if(!parse_number(argv[++i], 4095, &discriminator)) {
                host_error("provision", std::string("a discriminator is 0 to 4095: ") + argv[i]);
                return HostExitUsage;
            }
        } else {
            host_error("provision", "unknown argument " + arg);
            provision_usage(stderr);
            return HostExitUsage;
        }
    }
    if(dir.empty()) {
        host_error("provision", "--ca DIR names the folder of the test authorities");
        provision_usage(stderr);
        return HostExitUsage;
    }
    while(passcode == 0) {
        std::vector<uint8_t> r = provision_random(4);
        uint32_t candidate = (uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24) %
                             99999998u + 1u;
        if(provision_passcode_is_valid(candidate)) passcode = candidate;
    }
    if(discriminator > 4095) {
        std::vector<uint8_t> r = provision_random(2);
        discriminator = (uint32_t(r[0]) | uint32_t(r[1]) << 8) & 0x0FFF;
    }
    ProvisionAuthorities ca;
    std::string error;
    if(!ca.open(dir, &error)) {
        host_error("provision", error);
        return HostExitUsage;
    }
    int status = HostExitOk;
    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    Provisioner provisioner(*link, ca);
    if(!provisioner.run(wipe, passcode, uint16_t(discriminator))) {
        host_error("provision", provisioner.error());
        return link->state() == hostlink::LinkState::Failed ? host_report_link_end(*link) : HostExitLinkDied;
    }
    link->close();
    printf("serial: %s\nsetup passcode: %08u\ndiscriminator: %u\nvendor id: 0x%04X\nproduct id: 0x%04X\n",
           provisioner.serial.c_str(), unsigned(passcode), unsigned(discriminator), unsigned(kProvisionTestVendorId),
           unsigned(kProvisionTestProductId));
    return HostExitOk;
}
