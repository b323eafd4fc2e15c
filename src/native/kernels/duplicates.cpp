// Groups of identical rows. Each row's 64-bit hash is built column by column (threads over row
// chunks), then the rows are split by hash bits into parts that threads gather independently:
// part p holds the rows whose hash falls in p, so a group never spans two parts and each thread
// writes only its own rows' representatives. Group numbers come afterwards, from a pass in row
// order, which makes the result the same whatever the number of threads.
#include <quib/kernels/common.hpp>
#include <quib/kernels/duplicates.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace quib::kernels {
namespace {

inline std::uint64_t word(const KeyColumn &c, std::size_t i) {
  if (!c.is_float) {
    std::int64_t v;
    std::memcpy(&v, static_cast<const std::int64_t *>(c.data) + i, sizeof v);
    return std::uint64_t(v);
  }
  double d = static_cast<const double *>(c.data)[i];
  if (std::isnan(d)) return 0x7ff8000000000000ULL;  // one NaN for all payloads and signs
  if (d == 0.0) return 0;                           // -0.0 equals 0.0
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

inline std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

bool same_row(const KeyColumn *columns, std::size_t ncols, std::size_t a, std::size_t b) {
  for (std::size_t j = 0; j < ncols; ++j) {
    if (word(columns[j], a) != word(columns[j], b)) return false;
  }
  return true;
}

constexpr std::int64_t kEmpty = -1;

}  // namespace

DuplicateGroups duplicate_groups(const KeyColumn *columns, std::size_t ncols, std::size_t rows) {
  DuplicateGroups out;
  out.group.assign(rows, -1);
  out.starts.push_back(0);
  if (rows == 0) return out;

  std::vector<std::uint64_t> hash(rows, 0x9e3779b97f4a7c15ULL);
  const unsigned pass = pass_workers(rows);
  for (std::size_t j = 0; j < ncols; ++j) {
    for_chunks(rows, pass, [&](unsigned, std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) hash[i] = mix(hash[i] ^ word(columns[j], i)) + j;
    });
  }

  // rep[i]: the first row equal to row i (i itself for a first occurrence).
  std::vector<std::int64_t> rep(rows);
  const unsigned parts = std::max(1u, worker_count(rows, kRowsPerThread));
  run_workers(parts, [&](unsigned p) {
    std::size_t mine = 0;
    for (std::size_t i = 0; i < rows; ++i) mine += (hash[i] >> 56) % parts == p;
    std::size_t size = 16;
    while (size < 2 * mine) size <<= 1;
    std::vector<std::int64_t> slot(size, kEmpty);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < rows; ++i) {
      const std::uint64_t h = hash[i];
      if ((h >> 56) % parts != p) continue;
      std::size_t s = std::size_t(h) & mask;
      while (true) {
        const std::int64_t r = slot[s];
        if (r == kEmpty) {
          slot[s] = std::int64_t(i);
          rep[i] = std::int64_t(i);
          break;
        }
        if (hash[std::size_t(r)] == h && same_row(columns, ncols, std::size_t(r), i)) {
          rep[i] = r;
          break;
        }
        s = (s + 1) & mask;
      }
    }
  });

  std::vector<std::int64_t> size(rows, 0);
  for (std::size_t i = 0; i < rows; ++i) ++size[std::size_t(rep[i])];
  std::vector<std::int64_t> id(rows, -1);
  std::int64_t groups = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (rep[i] == std::int64_t(i) && size[i] > 1) {
      id[i] = groups++;
      out.starts.push_back(out.starts.back() + size[i]);
    }
  }
  out.members.resize(std::size_t(out.starts.back()));
  std::vector<std::int64_t> fill(out.starts.begin(), out.starts.end() - 1);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::int64_t g = id[std::size_t(rep[i])];
    out.group[i] = g;
    if (g >= 0) out.members[std::size_t(fill[std::size_t(g)]++)] = std::int64_t(i);
  }
  return out;
}

}  // namespace quib::kernels
