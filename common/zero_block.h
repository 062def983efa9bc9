// A fixed-size block of plain values (complex numbers, reals) that starts as
// all zeros without being written: the memory comes from calloc, which takes
// large blocks straight from the system as untouched zero pages.  Blocks
// sized for a declared limit but used over a leading part only (korva's
// scattering matrices, several MB per thread; the fit state's per-signal
// tables) then map only the pages that part reaches, instead of the whole
// block being written with zeros.
#pragma once
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace korva {

template <class T>
class ZeroBlock {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "a ZeroBlock holds plain values whose all-zero bytes are the value zero");

public:
    ZeroBlock() = default;
    explicit ZeroBlock(std::size_t n) { reset(n); }
    ZeroBlock(const ZeroBlock&) = delete;
    ZeroBlock& operator=(const ZeroBlock&) = delete;
    // A moved-from block is empty.
    ZeroBlock(ZeroBlock&& o) noexcept : p_(std::move(o.p_)), n_(std::exchange(o.n_, 0)) {}
    ZeroBlock& operator=(ZeroBlock&& o) noexcept {
        p_ = std::move(o.p_);
        n_ = std::exchange(o.n_, 0);
        return *this;
    }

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
    // Every value back to zero (written: the pages are mapped from then on).
    void zero() {
        for (std::size_t i = 0; i < n_; ++i) p_[i] = T{};
    }

private:
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T[], Free> p_;
    std::size_t n_ = 0;
};

}  // namespace korva
