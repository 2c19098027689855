// Where the tests find the checkout, the build tree, the shared reference data and the product.
//
// Every test unit gets this header first (the build passes it with -include). The paths are answered by one
// support unit instead of being spelled into every test object, so the objects of two checkouts of one commit are
// identical and a compiler cache shares them.
#ifndef VEXLAN_TESTS_SUPPORT_TEST_PATHS_H
#define VEXLAN_TESTS_SUPPORT_TEST_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif
const char* vexlan_test_source_dir(void);
const char* vexlan_test_binary_dir(void);
const char* vexlan_test_testdata_dir(void);
const char* vexlan_test_product(void);
#ifdef __cplusplus
}
#endif

#define VEXLAN_SOURCE_DIR (vexlan_test_source_dir())
#define VEXLAN_BINARY_DIR (vexlan_test_binary_dir())
#define VEXLAN_TESTDATA_DIR (vexlan_test_testdata_dir())
#define VEXLAN_PRODUCT (vexlan_test_product())

#endif
