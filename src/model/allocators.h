// Allocators for vectors of plain numbers whose values need not be written
// when the vector is made or grown.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace pellamar {

// Values that a vector grows to are left unwritten (default-initialised):
// whoever grows it writes them.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(p)) U;
        } else {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    }
};

// Storage taken zeroed from the system: a vector made with n values holds
// n zeros without writing them, so that a large array of which a run uses a
// part costs no memory page it does not touch. Large storage is mapped
// afresh (the C library's calloc would clear a block it reuses, and it
// reuses them once one has been freed); small storage comes from calloc.
// For a vector whose size is set when it is made and kept: a vector shrunk
// and grown again would regain its old values, not zeros.
template <class T>
struct ZeroedAllocator : UninitializedAllocator<T> {
    static_assert(std::is_trivial_v<T>, "zero bytes are the value of plain numbers only");
    static constexpr std::size_t kMappedBytes = std::size_t{1} << 16;
    template <class U>
    struct rebind {
        using other = ZeroedAllocator<U>;
    };
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
        if (n * sizeof(T) >= kMappedBytes) {
            void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        void* p = std::calloc(n, sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= kMappedBytes) {
            munmap(p, n * sizeof(T));
        } else {
            std::free(p);
        }
    }
};

}  // namespace pellamar
