// Plain C++ shared by the kernels: no Python types here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// A function whose loops the compiler should turn into vector code: the kernels build at -O2,
// which leaves most loops scalar; on x86-64 with GCC a copy for AVX2 is also made and picked at
// load when the processor has it. Only for loops whose lanes do what the scalar code does, in the
// same order, so that no result changes.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define QUIB_VECTOR_LOOPS __attribute__((optimize("O3"), target_clones("avx2", "default")))
#else
#define QUIB_VECTOR_LOOPS
#endif

namespace quib::kernels {

// Read-only view of a contiguous array; bounds are the caller's to validate at the boundary.
template <class T>
struct View {
  const T *data = nullptr;
  std::size_t size = 0;
  const T &operator[](std::size_t i) const { return data[i]; }
};

// The threads a parallel call may use now, the calling thread among them: the fewest of the
// processors the calling thread may run on, OMP_NUM_THREADS as the last boundary read it and the
// limit set by set_thread_limit, each read at the call. At least 1.
unsigned thread_limit();

// Reads OMP_NUM_THREADS for the calls that follow. Called where the interpreter's lock is held (a
// boundary, before it releases the lock for a kernel; a module as it loads): reading the
// environment while a Python thread adds to it could read memory that the change frees.
void read_thread_environment();

// The same from a value read elsewhere (nullptr: the variable is not set).
void take_thread_environment(const char *omp_num_threads);

// Limits the threads of every later call, in every extension module of the process (threadpoolctl
// sets it); a limit of at least what the processors and the environment allow sets none.
void set_thread_limit(unsigned threads);

// Number of threads a kernel may use for n independent items: one for each min_items_per_worker of
// them, within thread_limit(). One means the work runs on the calling thread alone.
unsigned worker_count(std::size_t n, std::size_t min_items_per_worker);

// Runs task(w) once for each w in [0, tasks), on the calling thread and on up to threads - 1
// threads kept waiting between calls (started on first use, so that nothing starts at import;
// after a fork the child starts its own), each w on whichever thread claims it first: a task must
// not depend on the thread that runs it. Returns when every task has returned; an exception of a
// task is thrown here. Calls that find the threads busy (another thread's kernel, or a task that
// runs a kernel itself) run their tasks one after the other on the calling thread, as do calls
// for one thread. The threads run on the processors of the thread that calls.
void run_workers(unsigned tasks, unsigned threads, const std::function<void(unsigned)> &task);

// As many threads as tasks: for tasks that each take their share of the work (or drain a queue).
inline void run_workers(unsigned workers, const std::function<void(unsigned)> &task) {
  run_workers(workers, workers, task);
}

// Threads for one pass over the rows of a column: rows are cheap, reading them from memory is
// what takes the time; a thread pays off from kRowsPerThread rows, and beyond kPassThreads
// threads share what memory can deliver.
constexpr std::size_t kRowsPerThread = std::size_t(1) << 16;
constexpr unsigned kPassThreads = 4;
inline unsigned pass_workers(std::size_t rows) { return std::min(kPassThreads, worker_count(rows, kRowsPerThread)); }

// Threads for gathering values at given positions: each read may wait for memory, so threads pay
// off from fewer rows than for a pass in order.
constexpr std::size_t kGathersPerThread = std::size_t(1) << 14;
inline unsigned gather_workers(std::size_t rows) {
  return std::min(kPassThreads, worker_count(rows, kGathersPerThread));
}

// How a pass is cut: into `chunks` consecutive stretches of rows, run by up to `threads` threads.
// split_among cuts it finer than one chunk a thread, so that a thread that the system runs late (a
// virtual processor left idle comes back slowly) leaves its chunks to the others, where with one
// chunk a thread the pass would wait for it; table_split does so for a pass whose chunks each count
// into a table of their own only where those tables stay small.
struct Split {
  unsigned threads = 1, chunks = 1;
};
constexpr unsigned kChunksPerThread = 4;
inline Split split_among(unsigned threads) { return {threads, threads > 1 ? threads * kChunksPerThread : 1u}; }
inline Split pass_split(std::size_t rows) { return split_among(pass_workers(rows)); }
inline Split gather_split(std::size_t rows) { return split_among(gather_workers(rows)); }
// For a pass whose chunks each count in a table of `entries` of their own: finer chunks only where
// those tables stay small beside the rows.
inline Split table_split(std::size_t rows, std::size_t entries) {
  const unsigned threads = pass_workers(rows);
  return entries * 256 <= rows ? split_among(threads) : Split{threads, threads};
}

// Runs body(chunk, begin, end) over split.chunks consecutive chunks of [0, n), each chunk once, on
// whichever thread claims it (see run_workers). Each chunk writes only what is its own.
template <class Body>
void for_chunks(std::size_t n, Split split, Body &&body) {
  const unsigned chunks = split.chunks;
  if (chunks <= 1) {
    body(0u, std::size_t(0), n);
    return;
  }
  const std::size_t step = (n + chunks - 1) / chunks;
  run_workers(chunks, split.threads,
              [&](unsigned w) { body(w, std::min(n, w * step), std::min(n, (w + 1) * step)); });
}

// One chunk a thread.
template <class Body>
void for_chunks(std::size_t n, unsigned workers, Body &&body) {
  for_chunks(n, Split{workers, workers}, std::forward<Body>(body));
}

// Rows counted per chunk and group (counts[w * groups + k] for chunk w of `workers`) turned, in
// place, into the place of each chunk's first row of each group among the rows laid group by
// group, chunks in row order within a group (so that each group's rows stay ascending);
// first[k] (groups + 1 entries) is where group k starts, first[groups] the number of rows.
template <class T>
void chunk_starts(std::vector<T> &counts, unsigned workers, std::size_t groups, T *first) {
  T total = 0;
  for (std::size_t k = 0; k < groups; ++k) {
    first[k] = total;
    for (unsigned w = 0; w < workers; ++w) {
      const T c = counts[std::size_t(w) * groups + k];
      counts[std::size_t(w) * groups + k] = total;
      total += c;
    }
  }
  first[groups] = total;
}

// The rows i of [0, n) with keep(i), in ascending order, written by put(i, at) at at = 0, 1, ...
// Chunks run on threads, each writing its rows from its own first row on (a chunk keeps at most
// as many rows as it has, so it writes only inside its stretch), then move(from, to, count) closes
// the gaps, chunk after chunk. Returns the number kept. `split`: pass_split(n) unless given
// (gather_split(n) where keep and put read rows where they lie).
template <class Keep, class Put, class Move>
std::size_t compact_rows(std::size_t n, Keep &&keep, Put &&put, Move &&move, Split split = Split{0, 0}) {
  if (split.chunks == 0) split = pass_split(n);
  const unsigned chunks = split.chunks;
  std::vector<std::size_t> begin(chunks, 0), kept(chunks, 0);
  for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
    std::size_t at = b;
    for (std::size_t i = b; i < e; ++i) {
      put(i, at);
      at += keep(i);
    }
    begin[w] = b;
    kept[w] = at - b;
  });
  std::size_t total = 0;
  for (unsigned w = 0; w < chunks; ++w) {
    if (begin[w] != total && kept[w] > 0) move(begin[w], total, kept[w]);
    total += kept[w];
  }
  return total;
}

}  // namespace quib::kernels
