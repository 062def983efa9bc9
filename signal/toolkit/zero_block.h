// A fixed-size block of plain values (complex numbers, reals) that starts as
// all zeros without being written: the memory comes from calloc, which takes
// large blocks straight from the system as untouched zero pages.  The
// engines keep their scattering matrices at the declared order (several MB
// per thread) but compute on a leading part of them; only the pages that
// part reaches are ever mapped, instead of the whole block being written
// with zeros by every thread that starts one.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace korva {

template <class T>
class ZeroBlock {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "a ZeroBlock holds plain values whose all-zero bytes are the value zero");

public:
    ZeroBlock() = default;
    explicit ZeroBlock(std::size_t n) { reset(n); }

    // n zeros (the old contents are released).
    void reset(std::size_t n) {
        p_.reset();
        n_ = 0;
        if (n == 0) return;
        p_.reset(static_cast<T*>(std::calloc(n, sizeof(T))));
        if (!p_) throw std::bad_alloc();
        n_ = n;
    }

    T* data() { return p_.get(); }
    const T* data() const { return p_.get(); }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> p_;
    std::size_t n_ = 0;
};

}  // namespace korva
