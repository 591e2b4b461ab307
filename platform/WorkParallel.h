#pragma once
// Sharing a loop out over the cores. Kernels hand their rows (or strips,
// bands, tiles) to these verbs instead of starting threads; the verbs decide
// how many threads run them. OpenMP is the implementation, so a verb costs
// what the pragma it wraps costs: the loop body is the caller's lambda,
// inlined into the outlined parallel function.
//
// How indices are dealt matters where a result depends on it (a band per
// thread, a sum per thread): Static gives each thread of the team one
// contiguous block, in thread order, the same blocks for the same count and
// team size every time; Dynamic hands out `chunk` indices at a time to
// whichever thread is free. Either runs on the calling thread alone when told
// the loop is not worth threads, or when called inside another parallel
// loop.
//
// This header is the only place that names the OpenMP runtime: the team size
// settings go through it too.
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace Split {

// One contiguous block of indices per thread, in thread order.
struct StaticSplit {
    bool threads = true;  // false: the calling thread runs every index
};
// `chunk` indices at a time to whichever thread is free.
struct DynamicSplit {
    int chunk = 1;
    bool threads = true;
};

constexpr StaticSplit Static(bool worthThreads = true) { return {worthThreads}; }
constexpr DynamicSplit Dynamic(int chunk = 1, bool worthThreads = true) { return {chunk < 1 ? 1 : chunk, worthThreads}; }

}  // namespace Split

// fn(i) for every i in [begin, end), each once.
template <class Int, class Fn>
inline void ParallelFor(Int begin, std::type_identity_t<Int> end, Split::StaticSplit split, Fn&& fn) {
    std::decay_t<Fn> body(fn);
#pragma omp parallel for schedule(static) if (split.threads) firstprivate(body)
    for (Int i = begin; i < end; ++i) body(i);
}
template <class Int, class Fn>
inline void ParallelFor(Int begin, std::type_identity_t<Int> end, Split::DynamicSplit split, Fn&& fn) {
    std::decay_t<Fn> body(fn);
#pragma omp parallel for schedule(dynamic, split.chunk) if (split.threads) firstprivate(body)
    for (Int i = begin; i < end; ++i) body(i);
}

// fn(i, j) for every i in [begin0, end0) and j in [begin1, end1): the pairs,
// row by row, are dealt as one loop.
template <class Int, class Fn>
inline void ParallelFor2D(Int begin0, std::type_identity_t<Int> end0, std::type_identity_t<Int> begin1,
                          std::type_identity_t<Int> end1, Split::StaticSplit split, Fn&& fn) {
    std::decay_t<Fn> body(fn);
#pragma omp parallel for collapse(2) schedule(static) if (split.threads) firstprivate(body)
    for (Int i = begin0; i < end0; ++i)
        for (Int j = begin1; j < end1; ++j) body(i, j);
}
template <class Int, class Fn>
inline void ParallelFor2D(Int begin0, std::type_identity_t<Int> end0, std::type_identity_t<Int> begin1,
                          std::type_identity_t<Int> end1, Split::DynamicSplit split, Fn&& fn) {
    std::decay_t<Fn> body(fn);
#pragma omp parallel for collapse(2) schedule(dynamic, split.chunk) if (split.threads) firstprivate(body)
    for (Int i = begin0; i < end0; ++i)
        for (Int j = begin1; j < end1; ++j) body(i, j);
}

// The team size a parallel loop started from the calling thread uses (at
// most; one inside another parallel loop).
inline int WorkThreads() { return omp_get_max_threads(); }
// Whether the calling thread is running inside a parallel loop or region.
inline bool InParallelWork() { return omp_in_parallel() != 0; }
// Sets the team size the loops started from the calling thread use from now
// on (a measurement's thread count; WorkThreads() gives the one to restore).
inline void SetWorkThreads(int threads) { omp_set_num_threads(threads > 0 ? threads : 1); }
// While it lives (and `alone` holds), the loops started from the calling
// thread run on it alone: a few small pieces of work on the interface
// thread, where starting a team and waiting for every member at its end
// costs more than the work on a machine whose cores are busy.
class WorkAlone {
public:
    explicit WorkAlone(bool alone) : threads_(alone ? WorkThreads() : 0) {
        if (alone) SetWorkThreads(1);
    }
    ~WorkAlone() {
        if (threads_ > 0) SetWorkThreads(threads_);
    }
    WorkAlone(const WorkAlone&) = delete;
    WorkAlone& operator=(const WorkAlone&) = delete;

private:
    int threads_;
};

// One thread's part of a reduction in a slot of its own: parts of a
// vector<bool> would share words, and neighbouring parts a cache line.
template <class T>
struct alignas(64) ReducePart {
    T value;
};

// fn(i, part) for every i in [begin, end), each once, where part is the
// running thread's own T, starting as `identity`; returns identity with every
// thread's part joined into it (join(into, part)) in thread order, so with
// Static even an inexact join (a float sum) gives the same result for the
// same team size.
template <class Int, class T, class Fn, class Join>
inline T ParallelReduce(Int begin, std::type_identity_t<Int> end, Split::StaticSplit split, T identity, Fn&& fn,
                        Join&& join) {
    std::vector<ReducePart<T>> parts(size_t(omp_get_max_threads() > 0 ? omp_get_max_threads() : 1), {identity});
#pragma omp parallel if (split.threads)
    {
        T part = identity;
        std::decay_t<Fn> body(fn);
#pragma omp for schedule(static) nowait
        for (Int i = begin; i < end; ++i) body(i, part);
        parts[size_t(omp_get_thread_num())].value = part;
    }
    for (const ReducePart<T>& p : parts) join(identity, p.value);
    return identity;
}
template <class Int, class T, class Fn, class Join>
inline T ParallelReduce(Int begin, std::type_identity_t<Int> end, Split::DynamicSplit split, T identity, Fn&& fn,
                        Join&& join) {
    std::vector<ReducePart<T>> parts(size_t(omp_get_max_threads() > 0 ? omp_get_max_threads() : 1), {identity});
#pragma omp parallel if (split.threads)
    {
        T part = identity;
        std::decay_t<Fn> body(fn);
#pragma omp for schedule(dynamic, split.chunk) nowait
        for (Int i = begin; i < end; ++i) body(i, part);
        parts[size_t(omp_get_thread_num())].value = part;
    }
    for (const ReducePart<T>& p : parts) join(identity, p.value);
    return identity;
}

// Joins for ParallelReduce. JoinMinMax<k>: a std::tuple whose first k
// entries are minima and the others maxima (a bounding box: x0, y0, x1, y1);
// JoinAny: whether any thread found something.
template <size_t kMins>
struct JoinMinMax {
    template <class... T>
    void operator()(std::tuple<T...>& into, const std::tuple<T...>& part) const {
        Join(into, part, std::index_sequence_for<T...>());
    }

private:
    template <class Tuple, size_t... k>
    static void Join(Tuple& into, const Tuple& part, std::index_sequence<k...>) {
        ((std::get<k>(into) = k < kMins ? std::min(std::get<k>(into), std::get<k>(part))
                                        : std::max(std::get<k>(into), std::get<k>(part))),
         ...);
    }
};
struct JoinAny {
    void operator()(bool& into, bool part) const { into = into || part; }
};

// The threads running one ParallelRegion, as one of them sees it. Every
// thread of the team must reach each For in the same order: a For returns on
// each thread once the whole team has finished its indices.
class WorkTeam {
public:
    // This thread's place in the team, 0 .. Count() - 1 (0 is the caller).
    int Index() const { return omp_get_thread_num(); }
    int Count() const { return omp_get_num_threads(); }

    // fn(i) for every i in [begin, end), each once across the team.
    template <class Int, class Fn>
    void For(Int begin, std::type_identity_t<Int> end, Split::StaticSplit, Fn&& fn) const {
        std::decay_t<Fn> body(fn);
#pragma omp for schedule(static)
        for (Int i = begin; i < end; ++i) body(i);
    }
    template <class Int, class Fn>
    void For(Int begin, std::type_identity_t<Int> end, Split::DynamicSplit split, Fn&& fn) const {
        std::decay_t<Fn> body(fn);
#pragma omp for schedule(dynamic, split.chunk)
        for (Int i = begin; i < end; ++i) body(i);
    }
    template <class Int, class Fn>
    void For2D(Int begin0, std::type_identity_t<Int> end0, std::type_identity_t<Int> begin1,
               std::type_identity_t<Int> end1, Split::DynamicSplit split, Fn&& fn) const {
        std::decay_t<Fn> body(fn);
#pragma omp for collapse(2) schedule(dynamic, split.chunk)
        for (Int i = begin0; i < end0; ++i)
            for (Int j = begin1; j < end1; ++j) body(i, j);
    }

    // Runs its argument for one index of ForInOrder after those of every
    // lower index, one at a time.
    struct InOrder {
        template <class Fn>
        void operator()(Fn&& fn) const {
#pragma omp ordered
            fn();
        }
    };
    // fn(i, inOrder) for every i in [begin, end), one index at a time to
    // whichever thread is free; the part of each that fn passes to inOrder
    // runs in the order of i.
    template <class Int, class Fn>
    void ForInOrder(Int begin, std::type_identity_t<Int> end, Fn&& fn) const {
#pragma omp for ordered schedule(dynamic, 1)
        for (Int i = begin; i < end; ++i) fn(i, InOrder{});
    }
};

// fn(team) on every thread of one team (for loops sharing per-thread
// scratch): the calling thread alone when `threads` is false or inside
// another parallel loop; `count` threads when it is above 0.
template <class Fn>
inline void ParallelRegion(bool threads, Fn&& fn, int count = 0) {
    const WorkTeam team;
#pragma omp parallel if (threads) num_threads(count > 0 ? count : omp_get_max_threads())
    {
        std::decay_t<Fn> body(fn);
        body(team);
    }
}

// a() and b() at the same time, each on its own thread (on the calling
// thread one after the other when `threads` is false).
template <class A, class B>
inline void ParallelBoth(bool threads, A&& a, B&& b) {
#pragma omp parallel sections num_threads(2) if (threads)
    {
#pragma omp section
        a();
#pragma omp section
        b();
    }
}
