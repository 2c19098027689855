#include "bus_fixture.h"

#include <unistd.h>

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
    // One image a process, written on first use; its folder goes with the process's other statics at exit (not
    // with those of a forked child that exits while the parent still boots from it).
    static const struct BootImage {
        std::string path = write_test_bios("bus_boot", PSX_BIOS_BYTES);
        pid_t owner = getpid();
        ~BootImage() {
            std::error_code ignored;
            if (getpid() == owner) std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
        }
    } image;
    const std::string& path = image.path;
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    memory_init(path.c_str());
    memory_set_sr_ptr(nullptr);
    memory_set_device_ops(nullptr);
}

}  // namespace vexlan_test
