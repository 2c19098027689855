#include "bench/bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_ram_geometry.h"

namespace bench {

void boot_bus(bool ram_8mb) {
    static const std::string path = [] {
        std::vector<uint8_t> image(PSX_BIOS_BYTES);
        for (size_t i = 0; i + 3 < image.size(); i += 4) {
            const uint32_t word = 0x01000000u + uint32_t(i / 4);
            for (int b = 0; b < 4; b++) image[i + b] = uint8_t(word >> (8 * b));
        }
        const auto file = temp_dir("bus_boot") / "bios.bin";
        write_file(file, image);
        return file.string();
    }();
    psx_mod_set_main_ram_8mb(ram_8mb ? 1 : 0);
    memory_init(path.c_str());
    memory_set_sr_ptr(nullptr);
    memory_set_device_ops(nullptr);
}

QuietStderr::QuietStderr() : saved_(dup(2)) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    close(null_fd);
}

QuietStderr::~QuietStderr() {
    dup2(saved_, 2);
    close(saved_);
}

}  // namespace bench
