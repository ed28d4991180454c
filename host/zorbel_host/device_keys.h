// What zorbel-host's security commands share: one connection to the device with its TlsCrypto,
// CryptoBackup and command-line channels, and the texts of their errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/link/crypto_backup.h"
#include "host/link/tls_crypto.h"
#include "host/zorbel_host/cli_client.h"
#include "host/zorbel_host/exec_output.h"
#include "host/zorbel_host/host_command.h"

// How long one request to the device may take.
constexpr uint32_t kDeviceRequestTimeoutMs = 10000;

// Parses "device" or "intermediate".
bool device_key_parse(const std::string& text, hostlink::TlsKeyId* key);

// A session of the device's shell for several commands in a row.
class DeviceShell {
public:
    explicit DeviceShell(hostlink::LinkPort& link);
    // Opens the channel, starts a session and takes the welcome text.
    bool open(std::string* error);
    // Runs one command and returns its output and status (its last "RET: n" line). False when the
    // link died or the command did not end within `timeout_ms`.
    bool run(const std::string& command, ExecResult* result, std::string* error, uint32_t timeout_ms = 30000);
    void close();

private:
    hostlink::LinkPort& link_;
    hostcli::CliClient client_;
    bool open_ = false;
};

// PEM of a DER certificate.
std::string device_pem_certificate(const std::vector<uint8_t>& der);
