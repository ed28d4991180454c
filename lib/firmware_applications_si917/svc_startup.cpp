/*
 * Starts the application layer from the constant tables: it logs the build and boot mode, then
 * gives each service and each start-up hook a thread of its own. No step joins a started thread,
 * so the final log line says that the threads were launched, not that their work is done. Hook
 * threads are released through a state callback, while service threads get none.
 */
#include "firmware_applications_si917/svc_startup.h"

#include "targets/vesk_hal/vesk_hal_nvm.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"

#define TAG_OSTRA "Ostra"
#define TAG_STARTUP "SvcStartup"

void ostra_print_version(const char* target, const Version* version) {
    if(!version) {
        VESK_LOG_I(TAG_OSTRA, "No build info for %s", target);
        return;
    }
    VESK_LOG_I(TAG_OSTRA,
               "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
               target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
               version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
               version_get_gitbranch(version));
}

void run_service(const OstraInternalApplication* entry) {
    VESK_LOG_D(TAG_STARTUP, "Starting service %s", entry->name);
    // Service threads take their control block and stack from the memory pool.
    VeskThread* thread = vesk_thread_alloc_service(entry->name, entry->stack_size, entry->app, nullptr);
    // Set before the start, so the service's code runs with its id in place from the beginning.
    vesk_thread_set_appid(thread, entry->appid);
    vesk_thread_start(thread);
}

void run_all_services(void) {
    VESK_LOG_I(TAG_STARTUP, "Starting %d services", (int)OSTRA_SERVICES_COUNT);
    for(size_t i = 0; i < OSTRA_SERVICES_COUNT; i++) run_service(&OSTRA_SERVICES[i]);
}

int32_t startup_hook_thread_callback(void* context) {
    // The context points into the constant hook table, so it stays valid after run_startup_hook
    // has returned.
    const OstraInternalOnStartHook* entry = (const OstraInternalOnStartHook*)context;
    entry->callback();
    return 0;
}

// The reclaimer delivers Stopped in the "Init" thread after the hook thread has ended, so the
// thread object can be released here.
void startup_hook_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context) {
    (void)context;
    vesk_assert(thread != nullptr);
    // Earlier state changes arrive here too; only Stopped means the thread object is no longer in
    // use.
    if(state == VeskThreadStateStopped) vesk_thread_free(thread);
}

void run_startup_hook(const OstraInternalOnStartHook* entry) {
    VeskThread* thread =
        vesk_thread_alloc_ex("Hook thread", entry->stack_size, startup_hook_thread_callback, (void*)entry);
    // Registered before the start, or a very short hook could stop unnoticed and its thread object
    // would never be freed.
    vesk_thread_set_state_callback(thread, startup_hook_thread_state_callback, nullptr);
    vesk_thread_start(thread);
}

void run_all_startup_hooks(void) {
    VESK_LOG_I(TAG_STARTUP, "Running %d startup hooks", (int)OSTRA_ON_SYSTEM_START_COUNT);
    for(size_t i = 0; i < OSTRA_ON_SYSTEM_START_COUNT; i++) run_startup_hook(&OSTRA_ON_SYSTEM_START[i]);
}

void ostra_init_services(void) {
    // Services go first, so every service thread has been started before the first hook is
    // launched.
    run_all_services();
    run_all_startup_hooks();
}

void ostra_init(void) {
    ostra_print_version("Firmware", version_get());
    VESK_LOG_I(TAG_OSTRA, "Boot mode %d", (int)vesk_hal_nvm_get_boot_mode());
    ostra_init_services();
    VESK_LOG_I(TAG_OSTRA, "Startup complete");
}
