// Process-wide state a test changes, put back as it found it when the test ends: a test binary runs every case in
// one process, so what one case leaves behind is what the next one starts from.
#pragma once

namespace vexlan_test {

// A global variable's value, restored at the end of the scope (optionally set to a new value for the scope).
template <typename T>
class Restore {
public:
    explicit Restore(T& value) : value_(value), saved_(value) {}
    Restore(T& value, T now) : Restore(value) { value_ = now; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { value_ = saved_; }

private:
    T& value_;
    T saved_;
};

}  // namespace vexlan_test
