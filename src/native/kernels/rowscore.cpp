#include <quib/kernels/common.hpp>
#include <quib/kernels/rowscore.hpp>

#include <cmath>

namespace quib::kernels {

namespace {

template <RowScore Kind>
inline double score(double y, double s) {
  if constexpr (Kind == RowScore::squared_error) {
    const double d = y - s;
    return d * d;
  } else if constexpr (Kind == RowScore::absolute_error) {
    return std::fabs(y - s);
  } else {
    return y == s ? 1.0 : 0.0;
  }
}

template <RowScore Kind>
void score_rows(const double *y, const double *s, const std::int64_t *idx, std::size_t count, double *out) {
  for_chunks(count, idx ? gather_workers(count) : pass_workers(count), [&](unsigned, std::size_t b, std::size_t e) {
    if (idx == nullptr) {
      for (std::size_t r = b; r < e; ++r) out[r] = score<Kind>(y[r], s[r]);
    } else {
      for (std::size_t r = b; r < e; ++r) out[r] = score<Kind>(y[idx[r]], s[idx[r]]);
    }
  });
}

}  // namespace

void row_scores(RowScore kind, const double *y, const double *s, const std::int64_t *idx, std::size_t count,
                double *out) {
  switch (kind) {
    case RowScore::squared_error: return score_rows<RowScore::squared_error>(y, s, idx, count, out);
    case RowScore::absolute_error: return score_rows<RowScore::absolute_error>(y, s, idx, count, out);
    case RowScore::match: return score_rows<RowScore::match>(y, s, idx, count, out);
  }
}

}  // namespace quib::kernels
