#include "bus_fixture.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/psx_ram_geometry.h"
#include "test_support.h"

namespace vexlan_test {

std::string write_test_bios(const std::string& tag, size_t bytes) {
    std::vector<uint8_t> image(bytes);
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        uint32_t w = test_bios_word(static_cast<uint32_t>(i / 4));
        for (int b = 0; b < 4; b++) image[i + b] = static_cast<uint8_t>(w >> (8 * b));
    }
    auto path = temp_dir(tag) / "bios.bin";
    write_file(path, image);
    return path.string();
}

void boot_bus(bool ram_8mb) {
    // memory_init reads the image whole, so its folder goes right after: a process that ends without running its
    // statics' destructors (an abort, a death test's child) leaves nothing behind.
    const std::string path = write_test_bios("bus_boot", PSX_BIOS_BYTES);
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    memory_init(path.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
    memory_set_sr_ptr(nullptr);
    memory_set_device_ops(nullptr);
}

}  // namespace vexlan_test
