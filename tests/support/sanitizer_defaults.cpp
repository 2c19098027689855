// Compiled into every test executable (not into the support library: nothing references these, so an archive member
// holding them would never be linked). ctest hands a test only one environment variable per discovered case, so the
// undefined-behaviour checker's options are built in here; ASAN_OPTIONS still comes from the test's environment.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }
