// Plain C++ shared by the kernels: no Python types here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace quib::kernels {

// Read-only view of a contiguous array; bounds are the caller's to validate at the boundary.
template <class T>
struct View {
  const T *data = nullptr;
  std::size_t size = 0;
  const T &operator[](std::size_t i) const { return data[i]; }
};

// Number of worker threads a kernel may use for n independent items.
unsigned worker_count(std::size_t n, std::size_t min_items_per_worker);

// Threads for one pass over the rows of a column: rows are cheap, reading them from memory is
// what takes the time; a thread pays off from kRowsPerThread rows, and beyond kPassThreads,
// starting threads costs about what they save at the sizes the diagnosers see.
constexpr std::size_t kRowsPerThread = std::size_t(1) << 16;
constexpr unsigned kPassThreads = 4;
inline unsigned pass_workers(std::size_t rows) { return std::min(kPassThreads, worker_count(rows, kRowsPerThread)); }

// Runs body(worker, begin, end) over `workers` consecutive chunks of [0, n), chunk w on thread w
// (the caller's thread runs chunk 0). Each chunk writes only what is its own.
template <class Body>
void for_chunks(std::size_t n, unsigned workers, Body &&body) {
  if (workers <= 1) {
    body(0u, std::size_t(0), n);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(workers - 1);
  const std::size_t step = (n + workers - 1) / workers;
  for (unsigned w = 1; w < workers; ++w) {
    const std::size_t b = std::min(n, w * step), e = std::min(n, (w + 1) * step);
    pool.emplace_back([&body, w, b, e] { body(w, b, e); });
  }
  body(0u, std::size_t(0), std::min(n, step));
  for (auto &t : pool) t.join();
}

// The rows i of [0, n) with keep(i), in ascending order, written by put(i, at) at at = 0, 1, ...
// Chunks run on threads, each writing its rows from its own first row on (a chunk keeps at most
// as many rows as it has, so it writes only inside its stretch), then move(from, to, count) closes
// the gaps, chunk after chunk. Returns the number kept.
template <class Keep, class Put, class Move>
std::size_t compact_rows(std::size_t n, Keep &&keep, Put &&put, Move &&move) {
  const unsigned workers = pass_workers(n);
  std::vector<std::size_t> begin(workers, 0), kept(workers, 0);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    std::size_t at = b;
    for (std::size_t i = b; i < e; ++i) {
      put(i, at);
      at += keep(i);
    }
    begin[w] = b;
    kept[w] = at - b;
  });
  std::size_t total = 0;
  for (unsigned w = 0; w < workers; ++w) {
    if (begin[w] != total && kept[w] > 0) move(begin[w], total, kept[w]);
    total += kept[w];
  }
  return total;
}

}  // namespace quib::kernels
