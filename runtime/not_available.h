// Features this build does not have yet. A module that stands in for one calls psx_not_available() where a player,
// a mod or a tool asked for the feature: the first call per feature prints one line on stderr, and the debug server
// lists every feature asked for so far.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_not_available(const char* feature);
// How many distinct features were asked for, and the name of the index-th (null past the end).
size_t psx_not_available_count(void);
const char* psx_not_available_name(size_t index);

#ifdef __cplusplus
}
#endif
