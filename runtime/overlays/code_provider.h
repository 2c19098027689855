/* The code provider: the operation table through which the runtime asks for overlay code to be compiled. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSXCodeProvider {
    const char* name;
    int32_t (*configured)(void);
    int32_t (*request)(void);
    int32_t (*busy)(void);
    void (*poll_main)(void);
} PSXCodeProvider;

/* Resolves the overlay backend (compiler_found: a C compiler is on the search path) and activates the provider. */
void code_provider_init(const char* backend_name, int32_t compiler_found);
const PSXCodeProvider* code_provider_active(void);

#ifdef __cplusplus
}
#endif
