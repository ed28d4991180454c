// The firmware's kernel configuration: assertion hook, memory of the idle and timer-service
// tasks, software-timer settings.
#pragma once

// Installs the configuration in the kernel; before the scheduler starts (vesk_init does it).
void vesk_kernel_port_install(void);
