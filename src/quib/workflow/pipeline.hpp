// Names that other modules take from quib.workflow.pipeline.
// The pipeline that pairs one dataset with one estimator.
// Read src/native/include/quib/link.hpp for how links and layers work.
#pragma once

#include <quib/link.hpp>

namespace quib::link::workflow::pipeline {

inline constexpr Name ModelPipeline{"quib.workflow.pipeline", "ModelPipeline"};
// Calls a function that hands a model rows of the pipeline's data set, restating the model's
// refusal of a value with the data set's feature name and the row's label in the user's table.
inline constexpr Name on_table_rows{"quib.workflow.pipeline", "on_table_rows"};
// Refuses a classifier whose classes are not the two its data set codes 0 and 1 (one the user
// fitted on labels of their own), naming both: what every diagnostic and fairness test needs.
inline constexpr Name refuse_foreign_classes{"quib.workflow.pipeline", "refuse_foreign_classes"};
// The pipeline's model as the package hands it rows and reads its answers: one fitted on the user's
// own table handed the table's own values, one fitted on the target's own labels read on their codes;
// classes of its own are not judged (the explanations take them).
inline constexpr Name read_model{"quib.workflow.pipeline", "read_model"};
// The pipeline's model as scores, diagnostics, comparisons and fairness tests read it, on the data
// set's codes 0 and 1 (one fitted on the target's own labels read through their order); a model of
// other classes is refused as refuse_foreign_classes does.
inline constexpr Name scored_model{"quib.workflow.pipeline", "scored_model"};

}  // namespace quib::link::workflow::pipeline
