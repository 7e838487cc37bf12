// Storage for process-wide objects that threads may still use while the
// process exits: the object is built on first use and never destroyed, so a
// thread that outlives main never touches a destroyed object.
#pragma once

#include <new>
#include <utility>

namespace platform {

template <class T>
class NoDestroy {
public:
    template <class... Args>
    explicit NoDestroy(Args&&... args) {
        ::new (static_cast<void*>(buf_)) T(std::forward<Args>(args)...);
    }
    NoDestroy(const NoDestroy&) = delete;
    NoDestroy& operator=(const NoDestroy&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(buf_)); }

private:
    alignas(T) unsigned char buf_[sizeof(T)];
};

}  // namespace platform
