// Names that other modules take from quib.data.splitaudit.splitaudit.
// The checker of a train/test split.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::splitaudit::splitaudit {

inline constexpr Name TrainTestValidation{"quib.data.splitaudit.splitaudit", "TrainTestValidation"};

}  // namespace quib::link::data::splitaudit::splitaudit
