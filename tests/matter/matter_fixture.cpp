/*
 * Prepares a simulated device and runs the booted firmware with a host attached over the serial
 * link. Provisioning uses a firmware run of its own to write the setup, attestation and device
 * information items to crypto storage, and it comes before the system is booted. Each system run
 * then connects the link, opens the Matter client on it and hands both to the test body. Frames
 * pass between the body and the firmware through the client, while the controller is created, used
 * and destroyed on the Matter thread.
 */
#include "tests/matter/matter_fixture.h"

#include <gtest/gtest.h>

#include <atomic>

#include "crypto/CHIPCryptoPAL.h"
#include "matter_glue/platform/zrb/ZrbCryptoStorage.h"
#include "platform/PlatformManager.h"
#include "sim/host_link/sim_platform.h"
#include "sim/kernel/host_kernel.h"
#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "targets/vesk_hal/vesk_hal_random.h"
#include "tinycrypt/ecc.h"
#include "tests/support/fw_test.h"
#include "version_info.h"

using namespace hostlink::matter;

namespace {

// An ASSERT here leaves only this function, so after a failed item the caller goes on with the
// next one.
void store(VeskHalCryptoKeyType type, uint32_t id, const std::vector<uint8_t>& data, bool wrap = false) {
    VeskHalCryptoKey* key = nullptr;
    ASSERT_EQ(vesk_hal_crypto_key_init_raw(&key, type, data.data(), data.size()), VeskHalCryptoStatusOk);
    if(wrap) {
        VeskHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(vesk_hal_crypto_wrap_key(key, &wrapped), VeskHalCryptoStatusOk);
        // The raw key is freed as soon as its wrapped form exists, so one key is owned at a time
        // and the free at the end covers both cases.
        vesk_hal_crypto_key_free(key);
        key = wrapped;
    }
    ASSERT_EQ(vesk_hal_crypto_storage_write_ex(key, VeskHalCryptoPartitionMain, id, nullptr), VeskHalCryptoStatusOk);
    vesk_hal_crypto_key_free(key);
}

// Least significant byte first: 0xB2D in two bytes gives 0x2D, 0x0B. More than four bytes must not
// be asked for, since shifting a 32-bit value by 32 or more is undefined.
std::vector<uint8_t> le(uint32_t value, size_t bytes) {
    std::vector<uint8_t> out;
    for(size_t i = 0; i < bytes; i++) out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

void board_entropy(uint8_t* out, size_t length, void*) {
    vesk_hal_random_fill_buf(out, static_cast<uint32_t>(length));
}

// uECC expects 1 for success and 0 for failure, so the CHIP error is turned into that form.
int uecc_random(uint8_t* dest, unsigned int size) {
    return chip::Crypto::DRBG_get_bytes(dest, size).IsSuccess() ? 1 : 0;
}

std::vector<uint8_t> text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

MatterSystem::MatterSystem() = default;
MatterSystem::~MatterSystem() = default;

void MatterSystem::provision(const MatterProvisioning& items) {
    items_ = items;
    FwTestResult result = fw_test_run([&items] {
        storage_test_firmware_up();
        // The random sources are installed before the crypto calls that follow, the entropy source
        // first because uECC's generator draws from the DRBG.
        chip::Crypto::InstallEntropySource(board_entropy, nullptr);
        uECC_set_rng(uecc_random);
        using namespace chip::DeviceLayer::ZRB;
        chip::Crypto::Spake2pVerifier verifier;
        // The verifier is computed from the passcode with this salt and iteration count. A
        // commissioner repeats the computation with the values the device reports, so the same
        // salt and count must be stored beside it or PASE fails.
        ASSERT_EQ(verifier.Generate(items.iterations, chip::ByteSpan(items.salt.data(), items.salt.size()), items.passcode),
                  CHIP_NO_ERROR);
        uint8_t serialized[chip::Crypto::kSpake2p_VerifierSerialized_Length];
        chip::MutableByteSpan span(serialized);
        ASSERT_EQ(verifier.Serialize(span), CHIP_NO_ERROR);
        store(VeskHalCryptoKeyTypeMatterSetup, kSetupItemSpake2pSalt, items.salt);
        // Serialize shrinks the span to the bytes it wrote, so the span's range is stored and not
        // the whole array.
        store(VeskHalCryptoKeyTypeMatterSetup, kSetupItemSpake2pVerifier, std::vector<uint8_t>(span.begin(), span.end()));
        store(VeskHalCryptoKeyTypeMatterSetup, kSetupItemSpake2pIterationCount, le(items.iterations, 4));
        store(VeskHalCryptoKeyTypeMatterSetup, kSetupItemDiscriminator, le(items.discriminator, 2));
        store(VeskHalCryptoKeyTypeMatterSetup, kSetupItemPasscode, le(items.passcode, 4));
        // The attestation key (wrapped by the network processor, as provisioning leaves it).
        store(VeskHalCryptoKeyTypeMatterAttestation, kAttestationItemPrivateKey, std::vector<uint8_t>(32, 0x5A), true);
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoVendorId, le(items.vendor_id, 2));
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoProductId, le(items.product_id, 2));
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoVendorName, text(items.vendor_name));
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoProductName, text(items.product_name));
        store(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoSerialNumber, text(items.serial_number));
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

void MatterHost::init(uint8_t hardware_version, const std::string& text, const std::vector<uint8_t>* cd) {
    send(make_initialization(hardware_version, text, cd ? *cd : test_certification_declaration()));
}

void MatterHost::send(const std::vector<uint8_t>& frame) {
    // An empty frame has no type byte, so the message shows -1 instead of reading past its end.
    ASSERT_TRUE(matter->send(frame, 5000)) << "frame type " << (frame.empty() ? -1 : int(frame[0])) << " not sent";
}

// Takes the very next frame, whatever its type; a frame of another type is consumed and reported,
// not skipped. On a timeout the event keeps the type 0xFF, so the type check fails as well.
Event MatterHost::expect(uint8_t type, uint32_t timeout_ms) {
    Event event;
    event.type = 0xFF;
    bool got = matter->next(&event, timeout_ms);
    EXPECT_TRUE(got) << "no frame (expected type " << int(type) << ")";
    EXPECT_EQ(event.type, type) << describe(event);
    return event;
}

uint8_t MatterHost::init_and_wait_ready() {
    init();
    // The start-up behaviour's change of the switch may come first.
    Event event;
    // Stays 0 when no switch frame arrives before BackendReady; with several, the last one counts.
    uint8_t state = 0;
    for(;;) {
        // The 20 seconds apply to each frame anew, not to the whole wait.
        if(!matter->next(&event, 20000)) {
            ADD_FAILURE() << "no BackendReady";
            return state;
        }
        if(event.type == FrameSwitchState) state = event.value;
        if(event.type == FrameBackendReady) return state;
    }
}

bool MatterHost::quiet_for(uint32_t ms) {
    Event event;
    if(matter->next(&event, ms)) {
        ADD_FAILURE() << "unexpected frame: " << describe(event);
        return false;
    }
    return true;
}

// Blocks the calling task until the work has run on the Matter thread, which is why the job can
// live on this stack. Calling it from the Matter thread would never return, because the queued
// work would wait for its own caller.
void MatterHost::on_matter(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::atomic<bool> done{false};
    } job;
    job.work = &work;
    CHIP_ERROR err = chip::DeviceLayer::PlatformMgr().ScheduleWork(
        [](intptr_t arg) {
            Job* j = reinterpret_cast<Job*>(arg);
            (*j->work)();
            // This must be the last access to the job: once the flag is set, the waiting task may
            // return and the job is gone.
            j->done = true;
        },
        reinterpret_cast<intptr_t>(&job));
    // Without this return a job that was never queued would keep the loop below waiting for ever.
    ASSERT_EQ(err, CHIP_NO_ERROR);
    // The host task waits in simulated time.
    while(!job.done) hk_task_delay(1);
}

TestController& MatterHost::control() {
    // The first call goes through the Matter thread, so it has to be made from the host task,
    // before any work that uses the controller.
    if(!controller) on_matter([this] { controller = std::make_unique<TestController>(); });
    return *controller;
}

FwSystemResult MatterSystem::run(const std::function<void(MatterHost&)>& body, const FwSystemOptions& options) {
    MatterHost host;
    FwSystemResult result = fw_system_run(
        [&] {
            hostlink::LinkOptions link_options;
            link_options.version = ZORBEL_VERSION_LINK;
            host.link = std::make_unique<hostlink::HostLink>(hostlink::sim_platform(),
                                                             hostlink::sim_transport(ChipUartUsart0), link_options);
            // The inner lambda confines an ASSERT's return, so the clean-up below also runs when
            // connecting, opening or the body fails.
            [&] {
                ASSERT_TRUE(host.link->connect()) << host.link->error_message();
                host.matter = std::make_unique<MatterClient>(*host.link);
                ASSERT_TRUE(host.matter->open(5000));
                body(host);
            }();
            // The controller's objects belong to the stack of this run.
            if(host.controller) host.on_matter([&host] { host.controller.reset(); });
            // The link's reception task calls the client: the link ends first.
            if(host.link) host.link->close();
            // The client was built on a reference to the link, so it is destroyed before it.
            host.matter.reset();
            host.link.reset();
        },
        options);
    if(result.crashed) {
        // The host task stopped inside a wait on these objects; the kernel refuses to delete a
        // queue that still has a waiter, so they are left to the process's end.
        (void)host.controller.release();
        (void)host.matter.release();
        (void)host.link.release();
    }
    return result;
}
