// The store's lock, provided by the application: every store operation calls nvm3_lockBegin()
// before it touches the store and nvm3_lockEnd() after, in the calling thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void nvm3_lockBegin(void);
void nvm3_lockEnd(void);

#ifdef __cplusplus
}
#endif
