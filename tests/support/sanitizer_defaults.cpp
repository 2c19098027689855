// Compiled into every test executable (not into the support library: nothing references these, so an archive member
// holding them would never be linked). ctest hands a test only one environment variable per discovered case, so the
// undefined-behaviour checker's options are built in here; ASAN_OPTIONS still comes from the test's environment.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1"; }

// GCC 12's address sanitizer takes a dynamic TLS block that happens to start 16 bytes into a page for an old glibc
// layout and reads a bogus range from in front of it; the leak scan at exit then crashes ("Tracer caught signal 11")
// after a clean run. Mesa's drivers allocate such blocks, so the tests that draw hit it by chance of layout.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
