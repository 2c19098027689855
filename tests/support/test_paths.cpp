#include "test_paths.h"

// The only unit compiled with the configured paths (see tests/support/CMakeLists.txt).
const char* vexlan_test_source_dir(void) { return VEXLAN_CONFIGURED_SOURCE_DIR; }
const char* vexlan_test_binary_dir(void) { return VEXLAN_CONFIGURED_BINARY_DIR; }
const char* vexlan_test_testdata_dir(void) { return VEXLAN_CONFIGURED_SOURCE_DIR "/../shared/testdata"; }
const char* vexlan_test_product(void) { return VEXLAN_CONFIGURED_PRODUCT; }
