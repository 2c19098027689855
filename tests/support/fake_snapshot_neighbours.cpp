// Fakes of the snapshot parts of modules that are not built yet. The mod runtime has nothing to save unless a test
// gives it a blob, and accepts only the empty layout cookie.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace {
std::vector<uint8_t> g_fake_mod_blob;  // what the mod runtime's capture returns; empty: nothing to save
uint32_t g_fake_mod_blob_reads;
}  // namespace

extern "C" {
VEXLAN_FAKE int psx_mod_snapshot_ready(void) { return 1; }
VEXLAN_FAKE uint32_t psx_mod_snapshot_layout_cookie(void) { return 0; }
VEXLAN_FAKE int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }
VEXLAN_FAKE void vexlan_fake_mod_set_blob(const uint8_t* data, size_t length) {
    g_fake_mod_blob.assign(data, data + length);
}
VEXLAN_FAKE uint32_t vexlan_fake_mod_blob_reads(void) { return g_fake_mod_blob_reads; }
VEXLAN_FAKE int psx_mod_snapshot_capture(uint8_t** blob, size_t* length) {
    *blob = nullptr;
    *length = g_fake_mod_blob.size();
    if (*length) {
        *blob = static_cast<uint8_t*>(std::malloc(*length));
        std::memcpy(*blob, g_fake_mod_blob.data(), *length);
    }
    return 1;
}
VEXLAN_FAKE int psx_mod_snapshot_validate(const uint8_t*, size_t) { return 1; }
VEXLAN_FAKE void psx_mod_snapshot_read(const uint8_t*, size_t) { g_fake_mod_blob_reads++; }
VEXLAN_FAKE void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}

}
