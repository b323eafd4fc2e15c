// Names that other modules take from quib.data.base.
// The data set companion: the loaded table with its metadata, preprocessing and split.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::base {

inline constexpr Name DataSet{"quib.data.base", "DataSet"};
inline constexpr Name kmeans_labels{"quib.data.base", "kmeans_labels"};
inline constexpr Name plain_table{"quib.data.base", "plain_table"};
inline constexpr Name MSG_NOT_A_DATASET{"quib.data.base", "MSG_NOT_A_DATASET"};
inline constexpr Name refuse_repeated_columns{"quib.data.base", "refuse_repeated_columns"};
inline constexpr Name refuse_unreadable{"quib.data.base", "refuse_unreadable"};
inline constexpr Name shown_summary{"quib.data.base", "shown_summary"};

}  // namespace quib::link::data::base
