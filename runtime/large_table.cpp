#include "runtime/large_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void* large_table_map(size_t bytes, size_t align) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (bytes + page - 1) / page;
    const size_t total = (data_pages + 1) * page;
    void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) {
        std::fprintf(stderr, "vexlan: cannot map %zu bytes for a table\n", bytes);
        std::abort();
    }
    char* guard = static_cast<char*>(mapping) + data_pages * page;
    mprotect(guard, page, PROT_NONE);
    // The table ends at the guard page; the slack of its first page stays in front of it.
    uintptr_t start = reinterpret_cast<uintptr_t>(guard) - bytes;
    start -= start % align;
    return reinterpret_cast<void*>(start);
}

void large_table_zero(void* table, size_t bytes) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(table), end = start + bytes;
    const uintptr_t first = (start + page - 1) / page * page, last = end / page * page;
    if (first >= last) {
        std::memset(table, 0, bytes);
        return;
    }
    std::memset(table, 0, first - start);
    std::memset(reinterpret_cast<void*>(last), 0, end - last);
    if (madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0)
        std::memset(reinterpret_cast<void*>(first), 0, last - first);
}
