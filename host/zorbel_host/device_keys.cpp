/*
 * Runs several commands in one session of the device's shell and turns certificates and key names
 * into the forms the security commands need. A DeviceShell goes through open(), any number of
 * run() calls and close(); open() consumes the welcome text, so each run() starts right after a
 * prompt, which is where exec_parse_output() expects its input to begin.
 */
#include "host/zorbel_host/device_keys.h"

#include <gnutls/gnutls.h>

bool device_key_parse(const std::string& text, hostlink::TlsKeyId* key) {
    if(text == "device") {
        *key = hostlink::TlsKeyId::Device;
        return true;
    }
    if(text == "intermediate") {
        *key = hostlink::TlsKeyId::Intermediate;
        return true;
    }
    return false;
}

DeviceShell::DeviceShell(hostlink::LinkPort& link) : link_(link), client_(link) {}

bool DeviceShell::open(std::string* error) {
    // The steps depend on each other and stop at the first failure; the prompt shows that the
    // shell is ready for input.
    if(!client_.open(kDeviceRequestTimeoutMs) || !client_.spawn(kDeviceRequestTimeoutMs) ||
       !client_.wait_for_output(hostcli::kPrompt, kDeviceRequestTimeoutMs)) {
        *error = link_.state() == hostlink::LinkState::Failed ? "the link died"
                 : client_.kept_by_another()                   ? "another command kept the device's shell (its Cli channel)"
                                                               : "the device's shell did not answer";
        return false;
    }
    // Drops the welcome text and first prompt, which would otherwise be parsed as the output of
    // the first command.
    client_.take_output();
    open_ = true;
    return true;
}

bool DeviceShell::run(const std::string& command, ExecResult* result, std::string* error, uint32_t timeout_ms) {
    // The returning prompt marks the end of the command. On failure the message quotes the command
    // up to the first space from index 7 on: "crypto status x" is reported as `crypto status`.
    if(!client_.send_input(command + "\r", kDeviceRequestTimeoutMs) ||
       !client_.wait_for_output(hostcli::kPrompt, timeout_ms)) {
        *error = link_.state() == hostlink::LinkState::Failed ? "the link died"
                                                              : "the device's shell did not finish `" +
                                                                    command.substr(0, command.find(' ', 7)) + "`";
        return false;
    }
    *result = exec_parse_output(client_.take_output());
    return true;
}

void DeviceShell::close() {
    // Makes a second close(), or one after a failed open(), do nothing.
    if(!open_) return;
    open_ = false;
    if(!client_.disconnected() && client_.disconnect(kDeviceRequestTimeoutMs)) client_.wait_disconnected(1000);
}

std::string device_pem_certificate(const std::vector<uint8_t>& der) {
    gnutls_datum_t in = {const_cast<unsigned char*>(der.data()), unsigned(der.size())};
    gnutls_datum_t out = {nullptr, 0};
    // The library allocates the PEM text, hence the copy and gnutls_free(); failure gives an empty
    // string.
    if(gnutls_pem_base64_encode2("CERTIFICATE", &in, &out) < 0) return std::string();
    std::string pem(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}
