// Buckets of the neighbour-kind table of a bond tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva::tasbin {

// Buckets of the neighbour-kind table: (shell, label, Z, distance bucket) to
// the entries in table order.  Open addressing with a generation stamp, so a
// new tree starts with an empty table without clearing it.
class KindBuckets {
public:
    void reset(size_t expected) {
        size_t want = 64;
        while (want < 4 * expected) want <<= 1;
        if (want > g_.size()) {
            g_.assign(want, 0);
            q_.assign(want, 0);
            head_.assign(want, -1);
            tail_.assign(want, -1);
            stamp_.assign(want, 0);
        }
        ++gen_;
        next_.clear();
    }
    // First entry of the bucket, or -1.
    int first(std::uint64_t g, std::int64_t q) const {
        const size_t mask = g_.size() - 1;
        for (size_t h = hash(g, q) & mask;; h = (h + 1) & mask) {
            if (stamp_[h] != gen_) return -1;
            if (g_[h] == g && q_[h] == q) return head_[h];
        }
    }
    int next(int e) const { return next_[e]; }
    void add(std::uint64_t g, std::int64_t q, int e) {
        if (static_cast<size_t>(e) >= next_.size()) next_.resize(e + 1, -1);
        next_[e] = -1;
        const size_t mask = g_.size() - 1;
        for (size_t h = hash(g, q) & mask;; h = (h + 1) & mask) {
            if (stamp_[h] != gen_) {
                stamp_[h] = gen_;
                g_[h] = g;
                q_[h] = q;
                head_[h] = tail_[h] = e;
                return;
            }
            if (g_[h] == g && q_[h] == q) {
                next_[tail_[h]] = e;
                tail_[h] = e;
                return;
            }
        }
    }

private:
    static size_t hash(std::uint64_t g, std::int64_t q) {
        std::uint64_t x = g * 0x9E3779B97F4A7C15ULL ^ (static_cast<std::uint64_t>(q) * 0xC2B2AE3D27D4EB4FULL);
        return static_cast<size_t>(x ^ (x >> 29));
    }
    std::vector<std::uint64_t> g_;
    std::vector<std::int64_t> q_;
    std::vector<int> head_, tail_;
    std::vector<unsigned> stamp_;
    std::vector<int> next_;
    unsigned gen_ = 0;
};

}  // namespace korva::tasbin
