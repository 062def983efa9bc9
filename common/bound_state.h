// A run state that library code reaches without a parameter: the one a
// scope bound last, else a process-wide default made on first use.
//
// Each type T has its own binding; a scope restores the previous binding
// when it ends, so scopes nest.  Binding is done on the thread that starts
// the work; other threads only read the binding while that work runs.
#pragma once

namespace korva {

template <class T>
class BoundState {
public:
    static T& current() { return bound_ ? *bound_ : own(); }

    class Scope {
    public:
        explicit Scope(T& s) : saved_(bound_) { bound_ = &s; }
        ~Scope() { bound_ = saved_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        T* saved_;
    };

private:
    static T& own() {
        static T s;
        return s;
    }
    static inline T* bound_ = nullptr;
};

}  // namespace korva
