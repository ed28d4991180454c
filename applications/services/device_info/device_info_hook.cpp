// The registry's start-up hook with the device's own description as its one provider.
#include "applications/services/device_info/device_info.h"
#include "applications/system/crypto_backup/crypto_backup_verify.h"
#include "targets/vesk_hal/vesk_hal_info.h"
#include "vesk/core/vesk_record.h"

// `out` and `print_context` belong together and are passed on unchanged: in a query they are the
// registry's filter and its state, not the final printer.
static void device_info_hal_segment(PropertyValueCallback out, char sep, void* segment_context, void* print_context) {
    (void)segment_context;
    vesk_hal_info_get(out, sep, print_context);
}

void device_info_on_system_start(void) {
    // The check is set and the provider registered before the record is created, so whoever opens
    // the record finds both in place.
    vesk_hal_info_set_enclave_check(crypto_backup_verify_enclave);
    DeviceInfo* dev_info = device_info_alloc();
    device_info_register_segment(dev_info, device_info_hal_segment, NULL);
    vesk_record_create(DEVICE_INFO_RECORD_NAME, dev_info);
}
