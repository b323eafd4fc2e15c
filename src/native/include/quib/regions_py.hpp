// The region table that both region searches (weak spots, overfitting) return: one row per
// statistics record, the bounds on the slice features, the row counts, the two scores and their
// gap.
#pragma once

#include <quib/py.hpp>

#include <string>
#include <vector>

namespace quib::regions {
namespace py = pybind11;

// A data frame of the records, in their order, with the columns "[" + F1, F1 + ")" (and "[" + F2,
// F2 + ")" with two slice features) from "lb1", "ub1" ("lb2", "ub2"), then "#Test", "#Train",
// "test_" + S, "train_" + S and "Gap"; F1 and F2 are the names of the columns fidx[0] and fidx[1],
// S the score name. The same frame as pd.DataFrame(records).loc[:, keys] renamed, built row by
// row from the keys it shows. `pd` is the caller's pandas module.
inline py::object region_table(py::handle pd, py::handle records, py::handle feature_names, py::handle fidx,
                               const std::string &score_name) {
  std::vector<std::string> keys = {"lb1", "ub1"};
  std::string f1 = py::str(feature_names[fidx[py::int_(0)]]);
  std::vector<std::string> titles = {"[" + f1, f1 + ")"};
  if (py::len(fidx) > 1) {
    std::string f2 = py::str(feature_names[fidx[py::int_(1)]]);
    keys.insert(keys.end(), {"lb2", "ub2"});
    titles.insert(titles.end(), {"[" + f2, f2 + ")"});
  }
  for (const std::string &k : {std::string("#Test"), std::string("#Train"), "test_" + score_name,
                               "train_" + score_name, std::string("Gap")}) {
    keys.push_back(k);
    titles.push_back(k);
  }
  py::list rows;
  for (py::handle rec : records) {
    py::list row;
    for (const auto &k : keys) row.append(rec[py::str(k)]);
    rows.append(row);
  }
  return pd.attr("DataFrame")(rows, "columns"_a = quib::str_list(titles));
}

}  // namespace quib::regions
