// Arrays indexed from 1, the first index running fastest.
//
// The routines and their documentation count from 1 with the first index
// fastest (element (i, j) of an n1 x n2 table sits at (i-1) + (j-1) n1), so
// the tables keep that indexing instead of translating every subscript.
// Two kinds:
//   Arr1, Arr2, Arr3  sized at run time, storage from the zero-page block
//                     (a table starts at zero, and pages a run never
//                     touches cost nothing);
//   F1, F2, F3        sized at compile time and held inline.
// Every subscript is checked against its bounds in builds without NDEBUG: a
// subscript outside its range names the table kind and the range and aborts.
// With NDEBUG the check compiles away and an access is one multiply-add.
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "common/zero_block.h"

namespace korva {

[[noreturn]] inline void onebased_index_fault(const char* what, long i, long n) {
    std::fprintf(stderr, "1-based array: index %ld outside 1..%ld of %s\n", i, n, what);
    std::abort();
}

#ifdef NDEBUG
#define KORVA_INDEX_CHECK(cond, what, i, n) ((void)0)
#else
#define KORVA_INDEX_CHECK(cond, what, i, n) \
    ((cond) ? (void)0 : ::korva::onebased_index_fault(what, (long)(i), (long)(n)))
#endif

// A(i), i = 1..n1.
template <class T>
class Arr1 {
public:
    Arr1() = default;
    explicit Arr1(int n1) : b_(static_cast<size_t>(n1)), n1_(n1) {}
    T& operator()(int i) {
        KORVA_INDEX_CHECK(i >= 1 && i <= n1_, "Arr1", i, n1_);
        return b_.data()[i - 1];
    }
    const T& operator()(int i) const {
        KORVA_INDEX_CHECK(i >= 1 && i <= n1_, "Arr1", i, n1_);
        return b_.data()[i - 1];
    }
    T* data() { return b_.data(); }        // element 1
    const T* data() const { return b_.data(); }
    int n1() const { return n1_; }
    void zero() { b_.zero(); }
private:
    ZeroBlock<T> b_;
    int n1_ = 0;
};

// A(i, j), i = 1..n1 fastest, j = 1..n2.
template <class T>
class Arr2 {
public:
    Arr2() = default;
    Arr2(int n1, int n2) : b_(static_cast<size_t>(n1) * n2), n1_(n1), n2_(n2) {}
    T& operator()(int i, int j) { return b_.data()[at(i, j)]; }
    const T& operator()(int i, int j) const { return b_.data()[at(i, j)]; }
    // Column j as a 0-based pointer (element (1, j)).
    T* col(int j) { return b_.data() + at(1, j); }
    const T* col(int j) const { return b_.data() + at(1, j); }
    int n1() const { return n1_; }
    int n2() const { return n2_; }
    void zero() { b_.zero(); }
private:
    size_t at(int i, int j) const {
        KORVA_INDEX_CHECK(i >= 1 && i <= n1_, "Arr2 first index", i, n1_);
        KORVA_INDEX_CHECK(j >= 1 && j <= n2_, "Arr2 second index", j, n2_);
        return static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * n1_;
    }
    ZeroBlock<T> b_;
    int n1_ = 0, n2_ = 0;
};

// A(i, j, k), i fastest.
template <class T>
class Arr3 {
public:
    Arr3() = default;
    Arr3(int n1, int n2, int n3)
        : b_(static_cast<size_t>(n1) * n2 * n3), n1_(n1), n2_(n2), n3_(n3) {}
    T& operator()(int i, int j, int k) { return b_.data()[at(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return b_.data()[at(i, j, k)]; }
    int n1() const { return n1_; }
    int n2() const { return n2_; }
    int n3() const { return n3_; }
    void zero() { b_.zero(); }
private:
    size_t at(int i, int j, int k) const {
        KORVA_INDEX_CHECK(i >= 1 && i <= n1_, "Arr3 first index", i, n1_);
        KORVA_INDEX_CHECK(j >= 1 && j <= n2_, "Arr3 second index", j, n2_);
        KORVA_INDEX_CHECK(k >= 1 && k <= n3_, "Arr3 third index", k, n3_);
        return static_cast<size_t>(i - 1) +
               static_cast<size_t>(n1_) * (static_cast<size_t>(j - 1) + static_cast<size_t>(n2_) * (k - 1));
    }
    ZeroBlock<T> b_;
    int n1_ = 0, n2_ = 0, n3_ = 0;
};

// Small fixed tables held inline: F1<T, N> is A(1..N), F2<T, N1, N2> is A(1..N1, 1..N2).
template <class T, int N>
struct F1 {
    T v[N]{};
    T& operator()(int i) { KORVA_INDEX_CHECK(i >= 1 && i <= N, "F1", i, N); return v[i - 1]; }
    const T& operator()(int i) const { KORVA_INDEX_CHECK(i >= 1 && i <= N, "F1", i, N); return v[i - 1]; }
    void zero() { for (auto& x : v) x = T{}; }
};

template <class T, int N1, int N2>
struct F2 {
    T v[N2][N1]{};
    T& operator()(int i, int j) {
        KORVA_INDEX_CHECK(i >= 1 && i <= N1, "F2 first index", i, N1);
        KORVA_INDEX_CHECK(j >= 1 && j <= N2, "F2 second index", j, N2);
        return v[j - 1][i - 1];
    }
    const T& operator()(int i, int j) const {
        KORVA_INDEX_CHECK(i >= 1 && i <= N1, "F2 first index", i, N1);
        KORVA_INDEX_CHECK(j >= 1 && j <= N2, "F2 second index", j, N2);
        return v[j - 1][i - 1];
    }
    void zero() { for (auto& r : v) for (auto& x : r) x = T{}; }
};

template <class T, int N1, int N2, int N3>
struct F3 {
    T v[N3][N2][N1]{};
    T& operator()(int i, int j, int k) {
        KORVA_INDEX_CHECK(i >= 1 && i <= N1, "F3 first index", i, N1);
        KORVA_INDEX_CHECK(j >= 1 && j <= N2, "F3 second index", j, N2);
        KORVA_INDEX_CHECK(k >= 1 && k <= N3, "F3 third index", k, N3);
        return v[k - 1][j - 1][i - 1];
    }
    const T& operator()(int i, int j, int k) const {
        return const_cast<F3*>(this)->operator()(i, j, k);
    }
    void zero() { for (auto& a : v) for (auto& r : a) for (auto& x : r) x = T{}; }
};

}  // namespace korva
