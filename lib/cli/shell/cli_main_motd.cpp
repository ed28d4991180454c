/*
 * Prints the greeting of the command line: a coloured welcome, the manual's address, a hint about
 * help and the firmware version.
 */
#include <stdio.h>

#include "cli/shell/cli_shell.h"
#include "version/version.h"

#ifndef CLI_MANUAL_URL
#error "CLI_MANUAL_URL (the address of the command-line manual) is set by the build"
#endif

void cli_main_motd(void* context) {
    (void)context;
    printf("\e[38;2;255;130;0m\r\n\e[97mWelcome to Zorbel \e[93m917\e[97m Command Line Interface!\r\n");
    printf("Read the manual: %s\r\n", CLI_MANUAL_URL);
    // The closing reset code returns the terminal to its default colours for everything printed
    // afterwards.
    printf("Run `help` or `?` to list available commands\r\n\r\n\e[0m");
    const Version* version = version_get();
    // Without version information the greeting simply ends here.
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
               version_get_version(version), version_get_githash(version),
               version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
}
