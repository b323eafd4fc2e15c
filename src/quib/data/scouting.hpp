// Names that other modules take from quib.data.scouting.
// The exploratory and two-sample views of a dataset, as the EDA and two-sample panels ask for them.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::scouting {

inline constexpr Name eda{"quib.data.scouting", "eda"};
inline constexpr Name two_sample_test{"quib.data.scouting", "two_sample_test"};

}  // namespace quib::link::data::scouting
