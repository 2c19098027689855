#include "runtime/not_available.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <deque>

namespace {

struct NotAvailable {
    std::mutex lock;
    std::deque<std::string> features;  // in the order first asked for; a deque keeps names in place
};

NotAvailable& registry() {
    static NotAvailable* instance = new NotAvailable;  // never destroyed: stand-ins may be called at exit
    return *instance;
}

}  // namespace

extern "C" void psx_not_available(const char* feature) {
    if (!feature || !*feature) return;
    NotAvailable& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    for (const std::string& known : r.features)
        if (known == feature) return;
    r.features.emplace_back(feature);
    std::fprintf(stderr, "vexlan: %s is not available in this build\n", feature);
}

extern "C" size_t psx_not_available_count(void) {
    NotAvailable& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.features.size();
}

extern "C" const char* psx_not_available_name(size_t index) {
    NotAvailable& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return index < r.features.size() ? r.features[index].c_str() : nullptr;
}
