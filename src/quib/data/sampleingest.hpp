// Names that other modules take from quib.data.sampleingest.
// The loaders of the built-in datasets and of Spark tables.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::data::sampleingest {

inline constexpr Name load_online_data{"quib.data.sampleingest", "load_online_data"};
inline constexpr Name load_spark_data{"quib.data.sampleingest", "load_spark_data"};

}  // namespace quib::link::data::sampleingest
