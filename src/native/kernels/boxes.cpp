#include <quib/kernels/boxes.hpp>
#include <quib/kernels/memory.hpp>
#include <quib/kernels/scan.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quib::kernels {

using scan::inside;
using scan::nan_max;

namespace {

// Up to this many boxes (the bits of a byte) the grouped membership tests every box against every
// row (mark_box): as fast as testing each row against its group's boxes where each group has one
// box, faster where a group has more (measured: 8 boxes in 10^6 rows, 2.0 ms either way with one
// box a group, 2.0 against 3.3 ms with two, 2.0 against 5.1 ms with four).
constexpr std::size_t kVectorBoxes = 8;

// A box as the vector loops test it: lb <= v and (v < ub or v <= ubc), ubc being ub where the top
// is closed and NaN where it is open (nothing is <= NaN): the rows `inside` holds, in comparisons
// without the equality test's NaN check.
struct BoxTest {
  double lb1, ub1, ubc1, lb2, ub2, ubc2;
  std::int64_t group;

  static BoxTest of(const Box &box, std::int64_t group) {
    const double open = std::numeric_limits<double>::quiet_NaN();
    return {box.lb1, box.ub1, box.closed1 ? box.ub1 : open, box.lb2, box.ub2, box.closed2 ? box.ub2 : open, group};
  }
};

// Sets bit `bit` of mark[i] for the rows i of [b, e) of group t.group inside the box, and returns
// how many: the rows side by side in the processor's vector registers.
QUIB_VECTOR_LOOPS std::int64_t mark_box(const std::int64_t *__restrict group_of, const double *__restrict x1,
                                        const double *__restrict x2, std::size_t b, std::size_t e, const BoxTest t,
                                        unsigned bit, std::uint8_t *__restrict mark) {
  std::int64_t count = 0;
  for (std::size_t i = b; i < e; ++i) {
    const std::uint8_t hit = std::uint8_t(group_of[i] == t.group) & std::uint8_t(x1[i] >= t.lb1) &
                             (std::uint8_t(x1[i] < t.ub1) | std::uint8_t(x1[i] <= t.ubc1)) &
                             std::uint8_t(x2[i] >= t.lb2) &
                             (std::uint8_t(x2[i] < t.ub2) | std::uint8_t(x2[i] <= t.ubc2));
    mark[i] |= std::uint8_t(hit << bit);
    count += hit;
  }
  return count;
}

// Whether a group id of group_of[b..e) lies outside -1..ngroups - 1.
QUIB_VECTOR_LOOPS bool any_group_outside(const std::int64_t *group_of, std::size_t b, std::size_t e,
                                         std::size_t ngroups) {
  unsigned found = 0;
  for (std::size_t i = b; i < e; ++i) found |= unsigned(std::uint64_t(group_of[i]) + 1 > std::uint64_t(ngroups));
  return found != 0;
}

// The boxes grouped by their first interval (lb1, ub1, closed1): regions of two features share it
// bin by bin, so that a row is tested once against each interval and only against the second
// intervals of the boxes whose first it lies in.
struct FirstIntervals {
  std::vector<Box> first;                     // one box per distinct first interval (second unused)
  std::vector<std::vector<std::size_t>> boxes;  // the boxes of each, in the given order

  FirstIntervals(const Box *all, std::size_t nboxes) {
    for (std::size_t b = 0; b < nboxes; ++b) {
      const Box &box = all[b];
      std::size_t t = 0;
      while (t < first.size() && !(first[t].lb1 == box.lb1 && first[t].ub1 == box.ub1 &&
                                   first[t].closed1 == box.closed1)) {
        ++t;
      }
      if (t == first.size()) first.push_back(box), boxes.emplace_back();
      boxes[t].push_back(b);
    }
  }
};

// The distinct first intervals that can hold a value, by ascending lower bound, when no two of
// them hold a value in common (a two-feature search's first intervals are the bins of its first
// feature): each row then lies in at most one, so that one pass over the rows serves every
// interval instead of one pass per interval.
struct DisjointFirsts {
  std::vector<std::int32_t> group;  // the index among FirstIntervals::first of each
  std::vector<double> lb, ub;
  std::vector<unsigned char> closed;
  bool ok = false;

  explicit DisjointFirsts(const FirstIntervals &g) {
    if (g.first.size() >= std::size_t(std::numeric_limits<std::int32_t>::max())) return;
    std::vector<std::size_t> order;
    for (std::size_t t = 0; t < g.first.size(); ++t) {
      const Box &f = g.first[t];
      if (f.lb1 < f.ub1 || (f.closed1 && f.lb1 == f.ub1)) order.push_back(t);  // else it holds nothing
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return g.first[a].lb1 < g.first[b].lb1; });
    for (std::size_t k = 1; k < order.size(); ++k) {
      const Box &a = g.first[order[k - 1]], &b = g.first[order[k]];
      if (!(a.ub1 < b.lb1 || (a.ub1 == b.lb1 && !a.closed1))) return;
    }
    ok = true;
    for (std::size_t t : order) {
      const Box &f = g.first[t];
      group.push_back(std::int32_t(t)), lb.push_back(f.lb1), ub.push_back(f.ub1), closed.push_back(f.closed1);
    }
    // The lower bounds in pairs for the counting below, the last pair filled with a NaN, which no
    // value reaches.
    padded = lb;
    if (padded.size() % 2) padded.push_back(std::numeric_limits<double>::quiet_NaN());
  }
  std::vector<double> padded;

  // at[i - b] = the interval that holds c1[i] (its index among FirstIntervals::first), or -1, for
  // i in [b, e). Rows come in no order, so the search does not branch on them: a mispredicted
  // branch per row would cost more than reading the row. A NaN is below every bound here.
  void place(const double *c1, std::size_t b, std::size_t e, std::int32_t *at) const {
    const double *lbs = lb.data(), *ubs = ub.data();
    const unsigned char *cl = closed.data();
    const std::int32_t *gr = group.data();
    const std::size_t count = lb.size();
    const double *pad = padded.data();
    const std::size_t pairs = padded.size();
    (void)pad, (void)pairs;
    for (std::size_t i = b; i < e; ++i) {
      const double v = c1[i];
      std::size_t k = 0;  // the lower bounds <= v
      if (count <= 32) {
        // A few bounds (a search's bins): counted, every comparison independent of the others,
        // two at a time where the processor compares pairs.
#if defined(__SSE2__)
        const __m128d vv = _mm_set1_pd(v);
        __m128i sum = _mm_setzero_si128();
        for (std::size_t j = 0; j < pairs; j += 2) {
          sum = _mm_sub_epi64(sum, _mm_castpd_si128(_mm_cmpge_pd(vv, _mm_loadu_pd(pad + j))));  // true is -1
        }
        k = std::size_t(_mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
#else
        for (std::size_t j = 0; j < count; ++j) k += v >= lbs[j];
#endif
      } else {
        const double *base = lbs;
        for (std::size_t len = count; len > 1;) {
          const std::size_t half = len / 2;
          base = v >= base[half] ? base + half : base;
          len -= half;
        }
        k = std::size_t(base - lbs) + (v >= *base);
      }
      const std::size_t j = k > 0 ? k - 1 : 0;
      at[i - b] = (k > 0) & inside(v, lbs[j], ubs[j], cl[j]) ? gr[j] : -1;
    }
  }
};

}  // namespace

void close_boxes(View<double> c1, View<double> c2, Box *boxes, std::size_t nboxes, const double *known_max1) {
  const double max1 = known_max1 ? *known_max1 : nan_max(c1, [](std::size_t) { return true; });
  for (std::size_t b = 0; b < nboxes; ++b) {
    boxes[b].closed1 = boxes[b].ub1 == max1;
    boxes[b].closed2 = false;
  }
  if (c2.size == 0) return;
  // The largest second value inside each distinct first interval, once for all its boxes.
  const FirstIntervals groups(boxes, nboxes);
  if (groups.first.size() > 1) {
    const DisjointFirsts disjoint(groups);
    if (disjoint.ok && !disjoint.lb.empty()) {
      // One pass: each chunk keeps the extremes of every interval, joined afterwards (the largest
      // value is the same whichever rows a chunk held; a NaN or no row makes it NaN, as np.max).
      const std::size_t ngroups = groups.first.size(), n = c1.size;
      const Split split = table_split(n, ngroups);
      const unsigned chunks = split.chunks;
      std::vector<double> hi(std::size_t(chunks) * ngroups, -std::numeric_limits<double>::infinity());
      std::vector<unsigned char> any(hi.size(), 0), nan(hi.size(), 0);
      Scratch<std::int32_t> of(n);
      for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
        std::int32_t *at = of.get() + b;
        disjoint.place(c1.data, b, e, at);
        const double *v2 = c2.data;
        double *h = hi.data() + std::size_t(w) * ngroups;
        unsigned char *a = any.data() + std::size_t(w) * ngroups, *nn = nan.data() + std::size_t(w) * ngroups;
        for (std::size_t i = b; i < e; ++i) {
          const std::int32_t t = at[i - b];
          if (t < 0) continue;
          const double v = v2[i];
          a[t] = 1;
          nn[t] |= v != v;
          h[t] = v > h[t] ? v : h[t];
        }
      });
      for (std::size_t t = 0; t < ngroups; ++t) {
        double top = -std::numeric_limits<double>::infinity();
        bool seen = false, missing = false;
        for (unsigned w = 0; w < chunks; ++w) {
          const std::size_t at = std::size_t(w) * ngroups + t;
          top = std::max(top, hi[at]);
          seen |= any[at] != 0;
          missing |= nan[at] != 0;
        }
        const double max2 = (!seen || missing) ? std::numeric_limits<double>::quiet_NaN() : top;
        for (std::size_t b : groups.boxes[t]) boxes[b].closed2 = boxes[b].ub2 == max2;
      }
      return;
    }
  }
  for (std::size_t t = 0; t < groups.first.size(); ++t) {
    const Box f = groups.first[t];
    const double max2 = nan_max(c2, [&](std::size_t i) { return inside(c1[i], f.lb1, f.ub1, f.closed1); });
    for (std::size_t b : groups.boxes[t]) boxes[b].closed2 = boxes[b].ub2 == max2;
  }
}

void box_members(View<double> c1, View<double> c2, const Box *boxes, std::size_t nboxes,
                 std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions) {
  const bool two = c2.size != 0;
  const std::size_t n = c1.size;
  offsets.assign(nboxes + 1, 0);
  positions.clear();
  // The rows of each distinct first interval are gathered in one pass over the rows; the boxes
  // that share it (a two-feature search's rectangles share it bin by bin) then read only those
  // rows for their second interval. Rows stay ascending throughout.
  const FirstIntervals groups(boxes, nboxes);
  std::vector<std::vector<std::int64_t>> found(nboxes);
  Scratch<std::int64_t> rows(n);
  // The boxes of the first interval `t`, whose rows are rows[0, kept) ascending.
  auto fill = [&](std::size_t t, const std::int64_t *in, std::size_t kept) {
    for (std::size_t k : groups.boxes[t]) {
      std::vector<std::int64_t> &mine = found[k];
      if (!two) {
        mine.assign(in, in + kept);
        continue;
      }
      const Box &box = boxes[k];
      mine.resize(kept);
      std::size_t m = 0;
      for (std::size_t r = 0; r < kept; ++r) {
        const std::int64_t i = in[r];
        mine[m] = i;
        m += inside(c2[std::size_t(i)], box.lb2, box.ub2, box.closed2);
      }
      mine.resize(m);
    }
  };
  const std::size_t ngroups = groups.first.size();
  std::optional<DisjointFirsts> disjoint;
  if (ngroups > 1) disjoint.emplace(groups);
  if (disjoint && disjoint->ok && !disjoint->lb.empty()) {
    // One pass places each row in its interval, counting per chunk; a second writes the rows of
    // every interval side by side, each chunk from its own starts, so that they stay ascending.
    const Split split = table_split(n, ngroups);
    const unsigned chunks = split.chunks;
    Scratch<std::int32_t> of(n);
    // With two columns the rows' second values are laid beside them, read in order here once
    // rather than scattered over the whole column by every box.
    std::optional<Scratch<double>> second;
    if (two) second.emplace(n);
    std::vector<std::int64_t> at(std::size_t(chunks) * ngroups, 0);
    for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
      std::int64_t *count = at.data() + std::size_t(w) * ngroups;
      std::int32_t *placed = of.get() + b;
      disjoint->place(c1.data, b, e, placed);
      for (std::size_t i = 0; i < e - b; ++i) {
        if (placed[i] >= 0) ++count[placed[i]];
      }
    });
    std::vector<std::int64_t> start(ngroups + 1, 0);
    for (std::size_t t = 0; t < ngroups; ++t) {
      std::int64_t next = start[t];
      for (unsigned w = 0; w < chunks; ++w) {
        const std::int64_t count = at[std::size_t(w) * ngroups + t];
        at[std::size_t(w) * ngroups + t] = next;
        next += count;
      }
      start[t + 1] = next;
    }
    for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
      std::int64_t *put = at.data() + std::size_t(w) * ngroups, *out = rows.get();
      const std::int32_t *placed = of.get();
      if (two) {
        double *out2 = second->get();
        const double *v2 = c2.data;
        for (std::size_t i = b; i < e; ++i) {
          const std::int32_t t = placed[i];
          if (t < 0) continue;
          const std::int64_t at = put[t]++;
          out[at] = std::int64_t(i);
          out2[at] = v2[i];
        }
        return;
      }
      for (std::size_t i = b; i < e; ++i) {
        const std::int32_t t = placed[i];
        if (t >= 0) out[put[t]++] = std::int64_t(i);
      }
    });
    // Each box then reads its interval's rows: counted first, so that every box writes straight
    // into its own stretch of the positions; boxes on threads.
    std::vector<std::size_t> first_of(nboxes);
    for (std::size_t t = 0; t < ngroups; ++t) {
      for (std::size_t k : groups.boxes[t]) first_of[k] = t;
    }
    const std::size_t placed = std::size_t(start[ngroups]);
    auto each_box = [&](auto &&body) {
      run_workers(unsigned(nboxes), pass_workers(placed), [&](unsigned k) {
        const std::size_t t = first_of[k];
        body(k, rows.get() + start[t], two ? second->get() + start[t] : nullptr, std::size_t(start[t + 1] - start[t]));
      });
    };
    std::vector<std::int64_t> count(nboxes, 0);
    each_box([&](std::size_t k, const std::int64_t *, const double *v2, std::size_t kept) {
      if (!two) {
        count[k] = std::int64_t(kept);
        return;
      }
      const Box box = boxes[k];
      std::int64_t m = 0;
      for (std::size_t r = 0; r < kept; ++r) m += inside(v2[r], box.lb2, box.ub2, box.closed2);
      count[k] = m;
    });
    for (std::size_t k = 0; k < nboxes; ++k) offsets[k + 1] = offsets[k] + count[k];
    positions.resize(std::size_t(offsets[nboxes]));
    each_box([&](std::size_t k, const std::int64_t *in, const double *v2, std::size_t kept) {
      std::int64_t *out = positions.data() + offsets[k];
      if (!two) {
        std::copy(in, in + kept, out);
        return;
      }
      const Box box = boxes[k];
      std::size_t m = 0;
      // Each box writes only inside its own stretch, whose length the count above found.
      for (std::size_t r = 0; r < kept; ++r) {
        if (inside(v2[r], box.lb2, box.ub2, box.closed2)) out[m++] = in[r];
      }
    });
    return;
  } else {
    for (std::size_t t = 0; t < ngroups; ++t) {
      const Box f = groups.first[t];
      const std::size_t kept = compact_rows(
          n, [&](std::size_t i) { return inside(c1[i], f.lb1, f.ub1, f.closed1); },
          [&](std::size_t i, std::size_t at) { rows[at] = std::int64_t(i); },
          [&](std::size_t from, std::size_t to, std::size_t count) {
            std::memmove(rows.get() + to, rows.get() + from, count * sizeof(std::int64_t));
          });
      fill(t, rows.get(), kept);
    }
  }
  for (std::size_t k = 0; k < nboxes; ++k) {
    positions.insert(positions.end(), found[k].begin(), found[k].end());
    offsets[k + 1] = offsets[k] + std::int64_t(found[k].size());
  }
}

bool listed_box_members(View<double> c1, View<double> c2, const std::int64_t *rows, std::size_t count,
                        const Box *boxes, std::size_t nboxes, std::vector<std::int64_t> &offsets,
                        std::vector<std::int64_t> &positions) {
  const std::int64_t n = std::int64_t(std::min(c1.size, c2.size));
  const Split split = gather_split(count);  // rows read where they lie: each read may wait for memory
  const unsigned chunks = split.chunks;
  // Each chunk checks its rows (and the one before its first), then reads them once, each row's
  // two values straight from the columns, keeping the rows of every box in order; the chunks'
  // lists are joined in row order, box by box.
  std::vector<std::vector<std::vector<std::int64_t>>> found(chunks, std::vector<std::vector<std::int64_t>>(nboxes));
  std::vector<char> bad(chunks, 0);
  for_chunks(count, split, [&](unsigned w, std::size_t b, std::size_t e) {
    bool wrong = false;
    for (std::size_t r = b; r < e; ++r) {
      wrong |= (rows[r] < 0) | (rows[r] >= n) | ((r > 0) && rows[r] <= rows[r - 1]);
    }
    bad[w] = wrong;
    if (wrong) return;
    // Every row is written at the next place of each box, which moves on only where the box holds
    // it: no branch on whether it does, which the rows' order does not let the processor guess.
    // Each row's two values are read once, for all boxes.
    std::vector<std::vector<std::int64_t>> &mine = found[w];
    const std::size_t m = e - b;
    Scratch<std::int64_t> buffer(std::max<std::size_t>(m * nboxes, 1));
    std::vector<std::int64_t *> out(nboxes);
    for (std::size_t k = 0; k < nboxes; ++k) out[k] = buffer.get() + k * m;
    const double *__restrict x1 = c1.data, *__restrict x2 = c2.data;
    for (std::size_t r = b; r < e; ++r) {
      const std::int64_t i = rows[r];
      const double v1 = x1[i], v2 = x2[i];
      for (std::size_t k = 0; k < nboxes; ++k) {
        const Box &box = boxes[k];
        *out[k] = i;
        out[k] += inside(v1, box.lb1, box.ub1, box.closed1) & inside(v2, box.lb2, box.ub2, box.closed2);
      }
    }
    for (std::size_t k = 0; k < nboxes; ++k) mine[k].assign(buffer.get() + k * m, out[k]);
  });
  if (std::any_of(bad.begin(), bad.end(), [](char f) { return f != 0; })) return false;
  offsets.assign(nboxes + 1, 0);
  positions.clear();
  for (std::size_t k = 0; k < nboxes; ++k) {
    for (unsigned w = 0; w < chunks; ++w) positions.insert(positions.end(), found[w][k].begin(), found[w][k].end());
    offsets[k + 1] = std::int64_t(positions.size());
  }
  return true;
}

bool grouped_box_members(const std::int64_t *group_of, View<double> c1, View<double> c2, std::size_t ngroups,
                         const std::int64_t *box_group, const Box *boxes, std::size_t nboxes,
                         std::vector<std::int64_t> &offsets, std::vector<std::int64_t> &positions) {
  const std::size_t n = std::min(c1.size, c2.size);
  // Every group gets the same number of slots, its boxes then boxes that hold nothing (NaN bounds),
  // counted in a slot of their own: a row is tested against its group's slots without a branch on
  // how many boxes its group has, which the rows' order does not let the processor guess. Slot
  // row 0 is for rows of no group.
  std::vector<std::size_t> per_group(ngroups, 0);
  for (std::size_t k = 0; k < nboxes; ++k) {
    if (box_group[k] < 0 || std::uint64_t(box_group[k]) >= ngroups) return false;
    ++per_group[std::size_t(box_group[k])];
  }
  const std::size_t width = std::max<std::size_t>(
      1, per_group.empty() ? 1 : *std::max_element(per_group.begin(), per_group.end()));
  const double missing = std::numeric_limits<double>::quiet_NaN();
  Box nothing;
  nothing.lb1 = nothing.ub1 = nothing.lb2 = nothing.ub2 = missing;
  std::vector<Box> slot((ngroups + 1) * width, nothing);
  std::vector<std::size_t> slot_box((ngroups + 1) * width, nboxes);  // nboxes: the slot of no box
  std::fill(per_group.begin(), per_group.end(), 0);
  for (std::size_t k = 0; k < nboxes; ++k) {
    const std::size_t g = std::size_t(box_group[k]) + 1, at = g * width + per_group[g - 1]++;
    slot[at] = boxes[k];
    slot_box[at] = k;
  }
  const std::size_t counters = nboxes + 1;
  const Split split = table_split(n, counters);
  const unsigned chunks = split.chunks;
  std::vector<std::int64_t> starts(std::size_t(chunks) * counters, 0);
  std::vector<char> bad(chunks, 0);
  // From nine to 64 boxes, the first pass also keeps each row's boxes as the bits of a word (of the
  // fewest bytes that hold them), so that the second reads that word instead of the group and both
  // columns again, and writes a row only into the boxes that hold it. A group id out of range is
  // tested against the slots of no group (nothing read outside the table) and refused after the
  // pass.
  auto first_pass = [&](auto *marks) {
    using Mask = std::remove_pointer_t<decltype(marks)>;
    for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
      const Box *__restrict table = slot.data();
      const std::size_t *__restrict which = slot_box.data();
      const double *__restrict x1 = c1.data, *__restrict x2 = c2.data;
      const std::int64_t *__restrict groups = group_of;
      Mask *__restrict mark = marks;
      std::vector<std::int64_t> count(counters, 0);
      bool wrong = false;
      for (std::size_t i = b; i < e; ++i) {
        const std::uint64_t g = std::uint64_t(groups[i]) + 1;  // unsigned: no overflow at INT64_MAX
        const bool out = g > std::uint64_t(ngroups);
        wrong |= out;
        const std::size_t base = (out ? 0 : std::size_t(g)) * width;
        const double v1 = x1[i], v2 = x2[i];
        std::uint64_t m = 0;
        for (std::size_t j = 0; j < width; ++j) {
          const Box &box = table[base + j];
          const unsigned hit = inside(v1, box.lb1, box.ub1, box.closed1) & inside(v2, box.lb2, box.ub2, box.closed2);
          count[which[base + j]] += hit;
          m |= std::uint64_t(hit) << (which[base + j] & 63);  // a slot of no box never holds a row
        }
        if (mark != nullptr) mark[i] = Mask(m);
      }
      bad[w] = wrong;
      std::copy(count.begin(), count.end(), starts.begin() + std::ptrdiff_t(std::size_t(w) * counters));
    });
  };
  auto places = [&] {
    // Each chunk's counts, before they become places.
    std::vector<std::int64_t> counted = starts;
    std::vector<std::int64_t> first(counters + 1, 0);
    chunk_starts(starts, chunks, counters, first.data());
    offsets.assign(first.begin(), first.begin() + std::ptrdiff_t(nboxes + 1));
    positions.assign(std::size_t(offsets[nboxes]), 0);
    return counted;
  };
  // Writes every box's rows from the marks the first pass left.
  auto second_pass = [&](const auto *marks) {
    places();
    // Each chunk writes its rows of each box from that box's place for the chunk on: the places
    // of different chunks and boxes do not meet.
    for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
      std::vector<std::int64_t> next(starts.begin() + std::ptrdiff_t(std::size_t(w) * counters),
                                     starts.begin() + std::ptrdiff_t(std::size_t(w + 1) * counters));
      std::int64_t *__restrict at = next.data();
      std::int64_t *__restrict to = positions.data();
      const auto *__restrict mark = marks;
      for (std::size_t i = b; i < e; ++i) {
        for (std::uint64_t m = mark[i]; m != 0; m &= m - 1) to[at[__builtin_ctzll(m)]++] = std::int64_t(i);
      }
    });
    return true;
  };
  auto from_marks = [&](auto *marks) {
    first_pass(marks);
    if (std::any_of(bad.begin(), bad.end(), [](char f) { return f != 0; })) return false;
    return second_pass(marks);
  };
  auto in_words = [&](auto word) {
    Scratch<decltype(word)> marks(std::max<std::size_t>(n, 1));
    return from_marks(marks.get());
  };
  if (nboxes <= kVectorBoxes) {
    // Few boxes: each tested against every row of a block of rows that stays in the nearest
    // caches, the rows side by side, instead of each row against the boxes of its group; a row's
    // boxes are the bits of its byte.
    Scratch<std::uint8_t> marks(std::max<std::size_t>(n, 1));
    std::vector<BoxTest> tests(nboxes);
    for (std::size_t k = 0; k < nboxes; ++k) tests[k] = BoxTest::of(boxes[k], box_group[k]);
    for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
      constexpr std::size_t kBlock = 1024;
      std::int64_t *count = starts.data() + std::size_t(w) * counters;
      std::uint8_t *mark = marks.get();
      bool wrong = false;
      for (std::size_t from = b; from < e; from += kBlock) {
        const std::size_t to = std::min(e, from + kBlock);
        wrong |= any_group_outside(group_of, from, to, ngroups);
        std::fill(mark + from, mark + to, std::uint8_t(0));
        for (std::size_t k = 0; k < nboxes; ++k) {
          count[k] += mark_box(group_of, c1.data, c2.data, from, to, tests[k], unsigned(k), mark);
        }
      }
      bad[w] = wrong;
    });
    if (std::any_of(bad.begin(), bad.end(), [](char f) { return f != 0; })) return false;
    return second_pass(marks.get());
  }
  if (nboxes <= 16) return in_words(std::uint16_t{});
  if (nboxes <= 32) return in_words(std::uint32_t{});
  if (nboxes <= 64) return in_words(std::uint64_t{});
  first_pass(static_cast<std::uint8_t *>(nullptr));
  if (std::any_of(bad.begin(), bad.end(), [](char f) { return f != 0; })) return false;
  const std::vector<std::int64_t> counted = places();
  for_chunks(n, split, [&](unsigned w, std::size_t b, std::size_t e) {
    // The chunk writes into stretches of its own, one per box with a spare slot at the end, every
    // row at its box's next place, which moves on only where the box holds it (a row that it does
    // not hold is written over, or left in the spare slot); then the stretches go to their places.
    const std::int64_t *mine = counted.data() + std::size_t(w) * counters;
    std::vector<std::size_t> begin(counters + 1, 0);
    for (std::size_t k = 0; k < counters; ++k) begin[k + 1] = begin[k] + std::size_t(mine[k]) + 1;
    Scratch<std::int64_t> stretch(std::max<std::size_t>(begin[counters], 1));
    std::vector<std::int64_t *> next(counters);
    for (std::size_t k = 0; k < counters; ++k) next[k] = stretch.get() + begin[k];
    std::int64_t **__restrict at = next.data();
    const Box *__restrict table = slot.data();
    const std::size_t *__restrict which = slot_box.data();
    const double *__restrict x1 = c1.data, *__restrict x2 = c2.data;
    for (std::size_t i = b; i < e; ++i) {
      const std::size_t base = std::size_t(group_of[i] + 1) * width;
      const double v1 = x1[i], v2 = x2[i];
      for (std::size_t j = 0; j < width; ++j) {
        const Box &box = table[base + j];
        std::int64_t *&slot_at = at[which[base + j]];
        *slot_at = std::int64_t(i);
        slot_at += inside(v1, box.lb1, box.ub1, box.closed1) & inside(v2, box.lb2, box.ub2, box.closed2);
      }
    }
    const std::int64_t *place = starts.data() + std::size_t(w) * counters;
    for (std::size_t k = 0; k < nboxes; ++k) {
      std::copy(stretch.get() + begin[k], stretch.get() + begin[k] + mine[k], positions.data() + place[k]);
    }
  });
  return true;
}

}  // namespace quib::kernels
