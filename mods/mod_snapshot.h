// The mod section of machine snapshots ("MSNP"): title plugins register providers of their own state, guards that can
// veto a snapshot or keep an old layout loadable, and observers told after a load. Every registration is by the id of
// the package whose activity in the committed plan it follows. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DOZUreSnapshotProvider {
    uint32_t layout_id;  // nonzero; a record is only accepted under the same id
    uint32_t (*size)(void);
    int (*write)(uint8_t* destination, uint32_t size);
    int (*validate)(const uint8_t* data, uint32_t size);
    void (*read)(const uint8_t* data, uint32_t size);
    int (*ready)(void);  // may be null
} DOZUreSnapshotProvider;

int psx_mod_register_snapshot_provider(const char* name, const DOZUreSnapshotProvider* provider);
// `ready` may be null; a legacy layout id and its validate callback come together or not at all.
int psx_mod_register_snapshot_guard(const char* name, int (*ready)(void), uint32_t legacy_layout_id,
                                    int (*legacy_validate)(const uint8_t* data, uint32_t size));
int psx_mod_register_snapshot_loaded_observer(const char* name, void (*callback)(const uint8_t* snapshot,
                                                                                 uint32_t length));

int psx_mod_snapshot_ready(void);
uint32_t psx_mod_snapshot_layout_cookie(void);
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// The caller frees the blob; no active provider: success with a null blob.
int psx_mod_snapshot_capture(uint8_t** blob, size_t* length);
int psx_mod_snapshot_validate(const uint8_t* blob, size_t length);
void psx_mod_snapshot_read(const uint8_t* blob, size_t length);
void psx_mod_snapshot_notify_loaded(const uint8_t* snapshot, size_t length);

// Why a stored blob does not fit the mods in force, naming the mods (for a refusal message): writes
// "needs mod x, y off here" and/or "mod z on here has no state in it" into `out`; 0 when nothing names a mod.
int psx_mod_snapshot_describe_mismatch(const uint8_t* blob, size_t length, char* out, size_t out_size);

#ifdef __cplusplus
}

#include <memory>

namespace VexlanV4 {
// The registrations as they stand, and putting them back: a test program saves what static initialisation
// registered and puts it back before each case.
struct ModSnapshotRegistry;
std::shared_ptr<const ModSnapshotRegistry> mod_snapshot_registry_save();
void mod_snapshot_registry_restore(const ModSnapshotRegistry& saved);
}  // namespace VexlanV4
#endif
