#include <quib/kernels/auc.hpp>
#include <quib/kernels/memory.hpp>
#include <quib/kernels/scan.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <utility>

namespace quib::kernels {

using scan::pairwise_inner;

namespace {

// A group's ROC curve, walked from the highest score down. A point is (false, true positives) at
// the end of a run of equal scores; a point between two others on one straight segment adds no
// area and is dropped, as the curve drops it, so that the sum has the same terms.
struct AucCurve {
  struct Point {
    std::int64_t fp = 0, tp = 0;
  };
  Point at, prev, cur;  // the running counts; the last two points
  std::size_t points = 0;
  double last = 0, x = 0, y = 0;  // the last score; the rates of the last point kept
  double total_fp = 0, total_tp = 0;
  bool started = false, defined = false;
  std::vector<double> terms;

  void set_totals(std::int64_t rows, std::int64_t positives) {
    total_tp = double(positives);
    total_fp = double(rows - positives);
    defined = positives > 0 && positives < rows;
    if (defined) terms.reserve(std::size_t(rows) + 1);
  }
  void keep(const Point &p) {
    const double nx = double(p.fp) / total_fp, ny = double(p.tp) / total_tp;
    terms.push_back((nx - x) * (ny + y) / 2.0);
    x = nx;
    y = ny;
  }
  void point() {
    if (points == 0) {
      keep(at);
    } else if (points >= 2) {
      const bool bend = (at.fp - cur.fp) - (cur.fp - prev.fp) != 0 || (at.tp - cur.tp) - (cur.tp - prev.tp) != 0;
      if (bend) keep(cur);
    }
    prev = cur;
    cur = at;
    ++points;
  }
  void step(double s, std::int64_t positive) {
    if (!defined) return;
    if (started && s != last) point();
    started = true;
    last = s;
    at.tp += positive;
    at.fp += 1 - positive;
  }
  double area() {
    if (!defined) return std::numeric_limits<double>::quiet_NaN();
    point();
    if (points >= 2) keep(cur);
    const double sum = 0. + pairwise_inner([this](std::size_t j) { return terms[j]; }, 0, terms.size());
    std::vector<double>().swap(terms);
    return sum;
  }
};

// A curve's rows: scores ascending and the labels beside them (as floats, or as 0/1 bytes), walked
// from the highest score down.
struct AucRows {
  const double *score = nullptr;
  const double *y = nullptr;           // labels 0.0 / 1.0, or
  const std::int8_t *flag = nullptr;   // labels 0 / 1
  std::size_t size = 0;
  std::int64_t positive(std::size_t i) const { return y != nullptr ? std::int64_t(y[i] == 1.0) : flag[i]; }
};

// A long curve walked on threads in three rounds, with the same points, kept points and terms as
// one walk (AucCurve): its rows are cut into stretches that end between two distinct scores, so
// that every point lies in one stretch; (1) each stretch counts its rows, its runs and its first
// run; (2) knowing the counts before it and the first point after it, each stretch decides which
// of its points the curve keeps; (3) knowing the last point kept before it, each stretch writes
// its terms where they fall in the curve's list, which is then summed in numpy's order.
struct SplitCurve {
  using Point = AucCurve::Point;
  struct Stretch {
    std::size_t lo = 0, hi = 0;  // rows [lo, hi), walked from hi - 1 down
    Point count, first;          // its rows' counts, and those of its first run
    std::size_t runs = 0, runs_before = 0, terms_before = 0;
    Point start, next;           // the counts before it, the first point after it
    bool has_next = false;
    std::vector<Point> kept;
    Point last_kept;  // the last point kept before it
    bool any_kept_before = false;
  };
  AucRows rows;
  double total_fp = 0, total_tp = 0;
  std::size_t points = 0;
  std::vector<Stretch> parts;
  std::vector<double> terms;

  SplitCurve(const AucRows &r, std::int64_t positives, unsigned stretches)
      : rows(r), total_fp(double(std::int64_t(r.size) - positives)), total_tp(double(positives)) {
    // Nominal cuts, each moved down to the start of its run of equal scores.
    std::vector<std::size_t> cut(stretches + 1);
    cut[0] = r.size;
    for (unsigned c = 1; c < stretches; ++c) {
      std::size_t b = std::min(cut[c - 1], r.size - r.size * c / stretches);
      while (b > 0 && b < r.size && r.score[b - 1] == r.score[b]) --b;
      cut[c] = b;
    }
    cut[stretches] = 0;
    for (unsigned c = 0; c < stretches; ++c) {
      if (cut[c + 1] < cut[c]) parts.push_back(Stretch{cut[c + 1], cut[c]});
    }
  }

  // Round 1: a stretch's counts and runs.
  void count(Stretch &p) const {
    Point at;
    for (std::size_t i = p.hi; i-- > p.lo;) {
      const std::int64_t pos = rows.positive(i);
      at.tp += pos;
      at.fp += 1 - pos;
      if (i == p.lo || rows.score[i - 1] != rows.score[i]) {
        if (p.runs == 0) p.first = at;
        ++p.runs;
      }
    }
    p.count = at;
  }

  // Between rounds 1 and 2: where each stretch starts.
  void link_counts() {
    Point at;
    std::size_t runs = 0;
    for (Stretch &p : parts) {
      p.start = at;
      p.runs_before = runs;
      at.fp += p.count.fp, at.tp += p.count.tp;
      runs += p.runs;
    }
    points = runs;
    for (std::size_t c = 0; c + 1 < parts.size(); ++c) {
      const Stretch &n = parts[c + 1];
      parts[c].next = {n.start.fp + n.first.fp, n.start.tp + n.first.tp};
      parts[c].has_next = true;
    }
  }

  // Round 2: the points of a stretch that the curve keeps. Point j is kept when it is the first,
  // the last (of two or more), or where the curve bends at it.
  void keep(Stretch &p) const {
    auto decide = [&](std::size_t j, const Point &before, const Point &cur, const Point &after) {
      if (j == 0 || j + 1 == points) return true;
      return (after.fp - cur.fp) - (cur.fp - before.fp) != 0 || (after.tp - cur.tp) - (cur.tp - before.tp) != 0;
    };
    Point at = p.start, before = p.start, cur;
    std::size_t j = p.runs_before;
    bool have = false;
    for (std::size_t i = p.hi; i-- > p.lo;) {
      const std::int64_t pos = rows.positive(i);
      at.tp += pos;
      at.fp += 1 - pos;
      if (i == p.lo || rows.score[i - 1] != rows.score[i]) {
        if (have) {
          if (decide(j, before, cur, at)) p.kept.push_back(cur);
          before = cur;
          ++j;
        }
        cur = at;
        have = true;
      }
    }
    if (have && decide(j, before, cur, p.has_next ? p.next : cur)) p.kept.push_back(cur);
  }

  // Between rounds 2 and 3: where each stretch's terms go, and the point kept before it.
  void link_kept() {
    std::size_t count = 0;
    Point last;
    bool any = false;
    for (Stretch &p : parts) {
      p.terms_before = count;
      p.last_kept = last;
      p.any_kept_before = any;
      count += p.kept.size();
      if (!p.kept.empty()) last = p.kept.back(), any = true;
    }
    terms.resize(count);
  }

  // Round 3: a stretch's terms, each from the point kept before it, as AucCurve::keep writes them.
  void write_terms(Stretch &p) {
    double x = 0, y = 0;
    if (p.any_kept_before) x = double(p.last_kept.fp) / total_fp, y = double(p.last_kept.tp) / total_tp;
    std::size_t at = p.terms_before;
    for (const Point &k : p.kept) {
      const double nx = double(k.fp) / total_fp, ny = double(k.tp) / total_tp;
      terms[at++] = (nx - x) * (ny + y) / 2.0;
      x = nx;
      y = ny;
    }
    std::vector<Point>().swap(p.kept);
  }

  double area() const { return 0. + pairwise_inner([this](std::size_t j) { return terms[j]; }, 0, terms.size()); }
};

}  // namespace

AucWalk bin_auc(View<double> y, View<double> score, const std::int64_t *bin_of, std::size_t nbins, double *out,
                double *whole) {
  const std::size_t n = y.size;
  const bool all = whole != nullptr;
  const unsigned workers = pass_workers(n);
  // Each chunk's rows and positives per bin (and over every row read), with the checks, so that
  // a group's rates are known as its curve is walked.
  std::vector<std::int64_t> rows(std::size_t(workers) * nbins, 0), positives(std::size_t(workers) * nbins, 0);
  std::vector<std::int64_t> all_rows(workers, 0), all_positives(workers, 0);
  // The same pass checks the bins and the order: a chunk also compares its first score with the
  // one before it, and NaN, which compares with nothing, may only close the order.
  std::vector<char> refused(workers, 0), outside(workers, 0), falling(workers, 0);
  const std::int64_t bins = std::int64_t(nbins);
  for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
    // Counted on the chunk's own, copied once: chunks that wrote side by side would share lines.
    std::vector<std::int64_t> r(nbins, 0), p(nbins, 0);
    std::int64_t ar = 0, ap = 0;
    bool bad = false, out = false, fall = false;
    for (std::size_t i = b; i < e; ++i) {
      if (i > 0) fall |= (score[i] < score[i - 1]) | ((score[i - 1] != score[i - 1]) & (score[i] == score[i]));
      const std::int64_t k = bin_of[i];
      if (k < -1 || k >= bins) {
        out = true;
        continue;
      }
      if (k < 0 && !all) continue;
      bad |= (y[i] != 0.0 && y[i] != 1.0) || !std::isfinite(score[i]);
      const std::int64_t positive = y[i] == 1.0;
      if (k >= 0) ++r[std::size_t(k)], p[std::size_t(k)] += positive;
      ++ar, ap += positive;
    }
    refused[w] = bad, outside[w] = out, falling[w] = fall;
    std::copy(r.begin(), r.end(), rows.begin() + std::ptrdiff_t(w * nbins));
    std::copy(p.begin(), p.end(), positives.begin() + std::ptrdiff_t(w * nbins));
    all_rows[w] = ar, all_positives[w] = ap;
  });
  auto any = [](const std::vector<char> &flags) {
    return std::any_of(flags.begin(), flags.end(), [](char f) { return f != 0; });
  };
  if (any(outside)) return AucWalk::bin_outside;
  if (any(falling)) return AucWalk::unsorted;
  if (any(refused)) return AucWalk::refused;
  std::vector<std::int64_t> bin_rows(nbins, 0), bin_positives(nbins, 0);
  for (unsigned w = 0; w < workers; ++w) {
    for (std::size_t k = 0; k < nbins; ++k) {
      bin_rows[k] += rows[std::size_t(w) * nbins + k];
      bin_positives[k] += positives[std::size_t(w) * nbins + k];
    }
  }
  std::int64_t every_rows = 0, every_positives = 0;
  for (unsigned w = 0; w < workers; ++w) every_rows += all_rows[w], every_positives += all_positives[w];
  // Curve nbins is the whole set's.
  const std::size_t curves = nbins + all;
  auto defined = [&](std::size_t k) {
    const std::int64_t r = k == nbins ? every_rows : bin_rows[k], p = k == nbins ? every_positives : bin_positives[k];
    return p > 0 && p < r;
  };
  std::vector<double> area(curves, std::numeric_limits<double>::quiet_NaN());

  if (workers <= 1) {
    // One walk over the rows steps every curve.
    std::vector<AucCurve> walked(curves);
    for (std::size_t k = 0; k < nbins; ++k) walked[k].set_totals(bin_rows[k], bin_positives[k]);
    if (all) walked[nbins].set_totals(every_rows, every_positives);
    for (std::size_t i = n; i-- > 0;) {
      const std::int64_t k = bin_of[i];
      const std::int64_t positive = y[i] == 1.0;
      if (k >= 0) walked[std::size_t(k)].step(score[i], positive);
      if (all) walked[nbins].step(score[i], positive);
    }
    for (std::size_t k = 0; k < curves; ++k) area[k] = walked[k].area();
  } else {
    // The curves are independent: each bin's rows are gathered in order (a stable counting sort
    // by bin, chunk after chunk) unless one bin holds every row; the whole set is walked on the
    // rows as they are. Short curves are walked by one thread each, long ones cut into stretches
    // (SplitCurve). Each curve is summed on its own, so the areas do not depend on the threads.
    std::vector<AucRows> of(curves);
    std::optional<Scratch<double>> scores;
    std::optional<Scratch<std::int8_t>> labels;
    const bool one_bin_all = nbins == 1 && bin_rows[0] == std::int64_t(n);
    if (one_bin_all) {
      of[0] = {score.data, y.data, nullptr, n};
    } else if (nbins > 0) {
      std::vector<std::size_t> next(std::size_t(workers) * nbins, 0), first(nbins + 1, 0);
      std::size_t total = 0;
      for (std::size_t k = 0; k < nbins; ++k) {
        first[k] = total;
        for (unsigned w = 0; w < workers; ++w) {
          next[std::size_t(w) * nbins + k] = total;
          total += std::size_t(rows[std::size_t(w) * nbins + k]);
        }
      }
      first[nbins] = total;
      scores.emplace(total);
      labels.emplace(total);
      for_chunks(n, workers, [&](unsigned w, std::size_t b, std::size_t e) {
        std::size_t *to = next.data() + std::size_t(w) * nbins;
        for (std::size_t i = b; i < e; ++i) {
          const std::int64_t k = bin_of[i];
          if (k < 0) continue;
          const std::size_t at = to[k]++;
          (*scores)[at] = score[i];
          (*labels)[at] = std::int8_t(y[i] == 1.0);
        }
      });
      for (std::size_t k = 0; k < nbins; ++k) {
        of[k] = {scores->get() + first[k], nullptr, labels->get() + first[k], first[k + 1] - first[k]};
      }
    }
    if (all) of[nbins] = {score.data, y.data, nullptr, n};
    auto positives_of = [&](std::size_t k) { return k == nbins ? every_positives : bin_positives[k]; };
    // Long curves split; the others walked whole, the largest first.
    const std::size_t long_curve = 2 * kRowsPerThread;
    std::vector<std::size_t> whole_walks;
    std::vector<SplitCurve> split;
    std::vector<std::size_t> split_of;
    for (std::size_t k = 0; k < curves; ++k) {
      if (!defined(k)) continue;
      if (of[k].size >= long_curve) {
        split.emplace_back(of[k], positives_of(k), workers);
        split_of.push_back(k);
      } else {
        whole_walks.push_back(k);
      }
    }
    std::stable_sort(whole_walks.begin(), whole_walks.end(),
                     [&](std::size_t a, std::size_t b) { return of[a].size > of[b].size; });
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // (split curve, stretch)
    for (std::size_t c = 0; c < split.size(); ++c) {
      for (std::size_t p = 0; p < split[c].parts.size(); ++p) stretches.emplace_back(c, p);
    }
    // Runs task(t) for t in [0, count) on the threads, each task once.
    auto on_threads = [&](std::size_t count, const std::function<void(std::size_t)> &task) {
      std::atomic<std::size_t> claimed{0};
      run_workers(unsigned(std::min<std::size_t>(workers, std::max<std::size_t>(count, 1))), [&](unsigned) {
        for (std::size_t t = claimed++; t < count; t = claimed++) task(t);
      });
    };
    on_threads(stretches.size() + whole_walks.size(), [&](std::size_t t) {
      if (t < stretches.size()) {
        SplitCurve &c = split[stretches[t].first];
        c.count(c.parts[stretches[t].second]);
        return;
      }
      const std::size_t k = whole_walks[t - stretches.size()];
      AucCurve c;
      c.set_totals(std::int64_t(of[k].size), positives_of(k));
      for (std::size_t i = of[k].size; i-- > 0;) c.step(of[k].score[i], of[k].positive(i));
      area[k] = c.area();
    });
    if (!split.empty()) {
      for (SplitCurve &c : split) c.link_counts();
      on_threads(stretches.size(), [&](std::size_t t) {
        SplitCurve &c = split[stretches[t].first];
        c.keep(c.parts[stretches[t].second]);
      });
      for (SplitCurve &c : split) c.link_kept();
      on_threads(stretches.size(), [&](std::size_t t) {
        SplitCurve &c = split[stretches[t].first];
        c.write_terms(c.parts[stretches[t].second]);
      });
      for (std::size_t c = 0; c < split.size(); ++c) area[split_of[c]] = split[c].area();
    }
  }
  for (std::size_t k = 0; k < nbins; ++k) out[k] = area[k];
  if (all) *whole = area[nbins];
  return AucWalk::done;
}

}  // namespace quib::kernels
