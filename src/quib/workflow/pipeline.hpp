// Names that other modules take from quib.workflow.pipeline.
// The pipeline that pairs one dataset with one estimator.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::workflow::pipeline {

inline constexpr Name ModelPipeline{"quib.workflow.pipeline", "ModelPipeline"};

}  // namespace quib::link::workflow::pipeline
