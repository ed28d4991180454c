// What the security services' tests share: the storage and the link brought up as at boot, the
// services under test started in their threads, and the host side in a simulation task.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "host/link/link.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"

// In a firmware test body, after storage_test_firmware_up (key storage with the record "wifi" and
// the NVM service): the link service, the TLS crypto service and the crypto backup server's hook
// as the boot starts them; then runs `host` with a connected host link in a host-side task and
// waits for it.
void security_test_run_with_host(const std::function<void(hostlink::HostLink& link)>& host);

// Writes a record into a partition from firmware code (a test's set-up).
void security_test_put(VeskHalCryptoPartition partition, VeskHalCryptoKeyType type, uint32_t id,
                       const std::vector<uint8_t>& data, bool wrap = false);
