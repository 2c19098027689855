#include "base/env_flag.h"

#include <cstdlib>

bool psx_env_value_on(const char* value) { return value && value[0] && value[0] != '0'; }

bool psx_env_on(const char* name) { return psx_env_value_on(std::getenv(name)); }
