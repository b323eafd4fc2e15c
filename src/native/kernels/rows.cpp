#include <quib/kernels/common.hpp>
#include <quib/kernels/rows.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace quib::kernels {

namespace {

template <std::size_t Words>
void copy_words(const unsigned char *src, std::size_t row_bytes, const std::int64_t *idx, std::size_t b,
                std::size_t e, unsigned char *dst) {
  for (std::size_t r = b; r < e; ++r) {
    std::uint64_t tmp[Words];
    std::memcpy(tmp, src + std::size_t(idx[r]) * row_bytes, sizeof tmp);
    std::memcpy(dst + r * row_bytes, tmp, sizeof tmp);
  }
}

void copy_range(const unsigned char *src, std::size_t row_bytes, const std::int64_t *idx, std::size_t b,
                std::size_t e, unsigned char *dst) {
  switch (row_bytes) {
    case 8: return copy_words<1>(src, row_bytes, idx, b, e, dst);
    case 16: return copy_words<2>(src, row_bytes, idx, b, e, dst);
    case 24: return copy_words<3>(src, row_bytes, idx, b, e, dst);
    case 32: return copy_words<4>(src, row_bytes, idx, b, e, dst);
    case 40: return copy_words<5>(src, row_bytes, idx, b, e, dst);
    case 48: return copy_words<6>(src, row_bytes, idx, b, e, dst);
    case 56: return copy_words<7>(src, row_bytes, idx, b, e, dst);
    case 64: return copy_words<8>(src, row_bytes, idx, b, e, dst);
    default:
      for (std::size_t r = b; r < e; ++r) {
        std::memcpy(dst + r * row_bytes, src + std::size_t(idx[r]) * row_bytes, row_bytes);
      }
  }
}

// Whether a value of v[b..e) is neither 0 nor 1 (NaN is neither); -0.0 counts as 0.
QUIB_VECTOR_LOOPS bool any_not_zero_one(const double *v, std::size_t b, std::size_t e) {
  unsigned found = 0;
  for (std::size_t r = b; r < e; ++r) found |= unsigned(v[r] != 0.0) & unsigned(v[r] != 1.0);
  return found != 0;
}

// The smallest and the largest of p[b..e) (b < e).
QUIB_VECTOR_LOOPS void extremes_of(const std::int64_t *p, std::size_t b, std::size_t e, std::int64_t &lo,
                                   std::int64_t &hi) {
  std::int64_t l = p[b], h = p[b];
  for (std::size_t i = b; i < e; ++i) {
    l = p[i] < l ? p[i] : l;
    h = p[i] > h ? p[i] : h;
  }
  lo = l, hi = h;
}

// dst[r] = src[i * stride] with i = p[r], or i = r when p is null, for r in [b, e), the extremes of
// the values copied joined into `part` (NaN flagged, never an extreme).
QUIB_VECTOR_LOOPS void copy_with_extremes(const double *src, std::size_t stride, const std::int64_t *p, std::size_t b,
                                          std::size_t e, double *dst, ValueRange &part) {
  double lo = part.lo, hi = part.hi;
  unsigned nan = part.nan ? 1u : 0u;
  if (p == nullptr) {
    for (std::size_t r = b; r < e; ++r) {
      const double v = src[r * stride];
      dst[r] = v;
      nan |= unsigned(v != v);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  } else {
    for (std::size_t r = b; r < e; ++r) {
      const double v = src[std::size_t(p[r]) * stride];
      dst[r] = v;
      nan |= unsigned(v != v);
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  part = ValueRange{lo, hi, nan != 0};
}

// Whether p[b..e) ascends (equal neighbours allowed).
QUIB_VECTOR_LOOPS bool ascends(const std::int64_t *p, std::size_t b, std::size_t e) {
  unsigned ok = 1;
  for (std::size_t i = b + 1; i < e; ++i) ok &= unsigned(p[i] >= p[i - 1]);
  return ok != 0;
}

// The extremes of a column from those of its chunks; an extreme of zero is the column's first zero
// in row order (-0.0 or 0.0), as np.min and np.max find it.
ValueRange joined(const std::vector<ValueRange> &parts, const double *values, std::size_t count) {
  const double inf = std::numeric_limits<double>::infinity();
  ValueRange all{inf, -inf, false};
  for (const ValueRange &p : parts) {
    all.lo = std::min(all.lo, p.lo);
    all.hi = std::max(all.hi, p.hi);
    all.nan |= p.nan;
  }
  auto first_zero = [&] { return *std::find(values, values + count, 0.0); };
  if (!all.nan && all.lo == 0.0) all.lo = first_zero();
  if (!all.nan && all.hi == 0.0) all.hi = first_zero();
  return all;
}

}  // namespace

void take_rows(const unsigned char *src, std::size_t src_rows, std::size_t row_bytes, const std::int64_t *idx,
               std::size_t count, unsigned char *dst) {
  (void)src_rows;
  for_chunks(count, gather_split(count), [&](unsigned, std::size_t b, std::size_t e) {
    copy_range(src, row_bytes, idx, b, e, dst);
  });
}

void take_column(const double *table, std::size_t ncols, std::size_t col, const std::int64_t *idx,
                 std::size_t count, double *out, ValueRange *range) {
  const Split split = idx ? gather_split(count) : pass_split(count);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ValueRange> parts(split.chunks, ValueRange{inf, -inf, false});
  for_chunks(count, split, [&](unsigned w, std::size_t b, std::size_t e) {
    const double *at = table + col;
    if (range == nullptr) {
      if (idx == nullptr) {
        for (std::size_t r = b; r < e; ++r) out[r] = at[r * ncols];
      } else {
        for (std::size_t r = b; r < e; ++r) out[r] = at[std::size_t(idx[r]) * ncols];
      }
      return;
    }
    copy_with_extremes(at, ncols, idx, b, e, out, parts[w]);
  });
  if (range == nullptr) return;
  *range = joined(parts, out, count);
}

void take_columns(const double *table, std::size_t ncols, const std::size_t *cols, std::size_t ncolumns,
                  const std::int64_t *idx, std::size_t count, double *const *out, ValueRange *ranges) {
  const Split split = idx ? gather_split(count) : pass_split(count);
  const unsigned chunks = split.chunks;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ValueRange> parts(std::size_t(chunks) * ncolumns, ValueRange{inf, -inf, false});
  // Rows in tiles small enough to stay in cache while each column of the tile is copied, so that
  // a column's extremes are kept in registers and the rows are still read from memory once.
  constexpr std::size_t kTile = 256;
  for_chunks(count, split, [&](unsigned w, std::size_t b, std::size_t e) {
    ValueRange *part = parts.data() + std::size_t(w) * ncolumns;
    for (std::size_t t = b; t < e; t += kTile) {
      const std::size_t end = std::min(e, t + kTile);
      for (std::size_t c = 0; c < ncolumns; ++c) copy_with_extremes(table + cols[c], ncols, idx, t, end, out[c], part[c]);
    }
  });
  if (ranges == nullptr) return;
  std::vector<ValueRange> column_parts(chunks);
  for (std::size_t c = 0; c < ncolumns; ++c) {
    for (unsigned w = 0; w < chunks; ++w) column_parts[w] = parts[std::size_t(w) * ncolumns + c];
    ranges[c] = joined(column_parts, out[c], count);
  }
}

bool take_columns_ascending(const double *table, std::size_t nrows, std::size_t ncols, const std::size_t *cols,
                            std::size_t ncolumns, const std::int64_t *const *idx, const std::size_t *counts,
                            std::size_t nsets, double *const *out, ValueRange *ranges) {
  std::size_t total = 0;
  for (std::size_t s = 0; s < nsets; ++s) total += counts[s];
  const Split split = split_among(std::max(1u, std::min(pass_workers(nrows), gather_workers(total))));
  const unsigned chunks = split.chunks;
  // Each chunk is a stretch of the table's rows and, of each set, the positions inside it: the
  // cuts are found by bisection, so they hold only where the positions ascend, which the chunks
  // check as they copy.
  std::vector<std::size_t> row_cut(chunks + 1), cut((chunks + 1) * nsets);
  for (unsigned w = 0; w <= chunks; ++w) row_cut[w] = nrows * w / chunks;
  for (std::size_t s = 0; s < nsets; ++s) {
    cut[s] = 0;
    for (unsigned w = 1; w < chunks; ++w) {
      const std::int64_t *at = std::lower_bound(idx[s], idx[s] + counts[s], std::int64_t(row_cut[w]));
      cut[w * nsets + s] = std::max(std::size_t(at - idx[s]), cut[(w - 1) * nsets + s]);
    }
    cut[chunks * nsets + s] = counts[s];
  }
  const double inf = std::numeric_limits<double>::infinity();
  const std::size_t nout = nsets * ncolumns;
  std::vector<ValueRange> parts(std::size_t(chunks) * nout, ValueRange{inf, -inf, false});
  std::vector<char> ascending(chunks, 1);
  constexpr std::size_t kTile = 2048;  // 80 KiB of a five-column table: in cache while the sets copy it
  auto walk = [&](unsigned w) {
    ValueRange *part = parts.data() + std::size_t(w) * nout;
    bool ok = true;
    // Tile by tile: each set's positions inside the tile, then each column of them.
    std::vector<std::size_t> at(nsets), end(nsets);
    std::vector<std::int64_t> prev(nsets, std::int64_t(row_cut[w]));
    for (std::size_t s = 0; s < nsets; ++s) at[s] = cut[w * nsets + s], end[s] = cut[(w + 1) * nsets + s];
    for (std::size_t t = row_cut[w]; t < row_cut[w + 1] && ok; t += kTile) {
      const std::int64_t tile_end = std::int64_t(std::min(row_cut[w + 1], t + kTile));
      for (std::size_t s = 0; s < nsets; ++s) {
        // The set's positions inside the tile, found by bisection: they hold only where the
        // positions ascend from the last one copied and stay below the tile's end, checked here.
        const std::int64_t *p = idx[s];
        const std::size_t e = std::size_t(std::lower_bound(p + at[s], p + end[s], tile_end) - p);
        if (e == at[s]) continue;
        if (p[at[s]] < prev[s] || p[e - 1] >= tile_end || !ascends(p, at[s], e)) {
          ok = false;
          break;
        }
        for (std::size_t c = 0; c < ncolumns; ++c) {
          copy_with_extremes(table + cols[c], ncols, p, at[s], e, out[s * ncolumns + c], part[s * ncolumns + c]);
        }
        at[s] = e;
        prev[s] = p[e - 1];
      }
    }
    for (std::size_t s = 0; s < nsets && ok; ++s) ok = at[s] == end[s];
    ascending[w] = ok ? 1 : 0;
  };
  if (chunks <= 1) {
    walk(0);
  } else {
    run_workers(chunks, split.threads, walk);
  }
  for (char a : ascending) {
    if (!a) return false;
  }
  if (ranges == nullptr) return true;
  std::vector<ValueRange> column_parts(chunks);
  for (std::size_t o = 0; o < nout; ++o) {
    for (unsigned w = 0; w < chunks; ++w) column_parts[w] = parts[std::size_t(w) * nout + o];
    ranges[o] = joined(column_parts, out[o], counts[o / ncolumns]);
  }
  return true;
}

void index_range(const std::int64_t *p, std::size_t n, std::int64_t &lo, std::int64_t &hi) {
  const Split split = pass_split(n);
  std::vector<std::int64_t> los(split.chunks, p[0]), his(split.chunks, p[0]);
  for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
    if (b < e) extremes_of(p, b, e, los[w], his[w]);
  });
  lo = *std::min_element(los.begin(), los.end());
  hi = *std::max_element(his.begin(), his.end());
}

int zero_one_at(const double *v, std::size_t n, const std::int64_t *idx, std::size_t count) {
  const Split split = idx ? gather_split(count) : pass_split(n);
  std::vector<int> part(split.chunks, 1);
  for_chunks(idx ? count : n, split, [&](unsigned w, std::size_t b, std::size_t e) {
    bool found = false;  // a value that is neither 0 nor 1; no branch per row
    if (idx == nullptr) {
      part[w] = any_not_zero_one(v, b, e) ? 0 : 1;
      return;
    }
    const std::int64_t size = std::int64_t(n);
    for (std::size_t r = b; r < e; ++r) {
      std::int64_t i = idx[r];
      i += i < 0 ? size : 0;
      if (i < 0 || i >= size) {
        part[w] = -1;
        return;
      }
      const double x = v[i];
      found |= (x != 0.0) & (x != 1.0);
    }
    part[w] = found ? 0 : 1;
  });
  int out = 1;
  for (int p : part) out = p < 0 ? -1 : (out < 0 ? -1 : std::min(out, p));
  return out;
}

}  // namespace quib::kernels
