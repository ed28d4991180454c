// The build's version record: facts the build system takes from the source repository.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1

typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

// The build's record, or null for a build made without a source revision.
const Version* version_get(void);

// Each accessor reads the given record, or the build's own value when it is null.
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);
// The build's branch-number text (the number of commits on the branch); ignores its argument.
const char* version_get_gitbranchnum(const Version* version);

// The text that the host-link handshake exchanges: eight lower-case hexadecimal digits derived
// from the source revision.
const char* version_get_link_version(void);
