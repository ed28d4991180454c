/*
 * Keeps one constant record, filled from build macros, and hands it out by pointer. Accessors
 * given null fall back to that record, so the result of version_get can be passed straight on
 * without a null test.
 */
#include "version/version.h"

#include "version_info.h"

#define VERSION_TARGET 1
#define VERSION_FIRMWARE_ORIGIN "zorbel"

// The initializers are positional and must follow the field order of Version; swapping two text
// fields would still compile.
static const Version version_record = {
    VERSION_MAGIC,
    VERSION_MAJOR,
    VERSION_MINOR,
    ZORBEL_VERSION_GIT_HASH,
    ZORBEL_VERSION_GIT_BRANCH,
    ZORBEL_VERSION_BUILD_DATE,
    ZORBEL_VERSION_LABEL,
    VERSION_TARGET,
    ZORBEL_VERSION_DIRTY != 0,
    VERSION_FIRMWARE_ORIGIN,
    ZORBEL_VERSION_GIT_ORIGIN,
};

// The record has static storage, so the pointer stays valid and is not to be freed.
const Version* version_get(void) { return ZORBEL_VERSION_HAVE_RECORD ? &version_record : nullptr; }

const char* version_get_githash(const Version* v) { return v ? v->git_hash : version_record.git_hash; }

const char* version_get_gitbranch(const Version* v) { return v ? v->git_branch : version_record.git_branch; }

const char* version_get_builddate(const Version* v) { return v ? v->build_date : version_record.build_date; }

const char* version_get_version(const Version* v) { return v ? v->version : version_record.version; }

const char* version_get_firmware_origin(const Version* v) {
    return v ? v->firmware_origin : version_record.firmware_origin;
}

const char* version_get_git_origin(const Version* v) { return v ? v->git_origin : version_record.git_origin; }

uint8_t version_get_target(const Version* v) { return v ? v->target : version_record.target; }

// The build's own dirty flag is only reported through its record.
bool version_get_dirty_flag(const Version* v) { return v ? v->build_is_dirty : false; }

// The branch number and link text are not Version fields, so they come directly from macros.
const char* version_get_gitbranchnum(const Version*) { return ZORBEL_VERSION_GIT_BRANCH_NUMBER; }

const char* version_get_link_version(void) { return ZORBEL_VERSION_LINK; }
