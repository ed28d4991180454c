// The store's default instance: the device's nvm3 region.
#pragma once

#include "nvm3.h"

#ifdef __cplusplus
extern "C" {
#endif

extern nvm3_Handle_t* const nvm3_defaultHandle;

// Opens the default instance: reads the region, repairs what an interrupted write or compaction
// left behind, and builds the index. Called once per boot; a second call opens it afresh.
Ecode_t nvm3_initDefault(void);
Ecode_t nvm3_deinitDefault(void);

#ifdef __cplusplus
}
#endif
