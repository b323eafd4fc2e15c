// quib.models.wrapper.h2o: models of the H2O platform, driven through its client library, as
// scikit-learn estimators (H2ORegressorWrapper, H2OClassifierWrapper). Training input is prepared
// with the wrapper kit (wrapper.hpp), turned into H2O frames (convert_to_h2oframe) and joined into
// one training frame; predictions are read back from the estimator's prediction frame. The client
// is imported at each conversion, never at load, and nothing here starts or connects to a server:
// the connection is the caller's.
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>
#include <quib/kit/wrapper.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

// Shown as a notification by get_h2o_frame; kClientMissing below is the text of the QuibError that
// convert_to_h2oframe then raises, so a conversion without the client gives both.
const char *kClientRequired = "h2o library is required for wrapping h2o estimators.";
const char *kClientMissing =
    "The h2o client library is not installed: install the h2o package to convert data for H2O estimators.";
// Used twice in train, as the column name of the weights frame and as weights_column; the two must
// agree or H2O cannot find the weights.
const char *kWeightColumn = "weight";

// The parameters both wrappers share; each class doc is its own head followed by these.
const char *kFrameParams = R"(
feature_names : list of str
    Names of the feature columns, in column order.
feature_types : list of str
    "numerical" or "categorical" per feature; categorical columns become factors.
target_name : str
    Name of the response column of the training frame.
)";

// The head ends without a line break because kFrameParams starts with one; kFrameParams ends with
// a break, so kClassesParam starts directly with its text.
const char *kRegressorDoc = R"(Regressor over an H2O estimator.

Parameters
----------
estimator : H2O estimator
    Trained in place by fit.)";

const char *kClassifierDoc = R"(Binary classifier over an H2O estimator.

Parameters
----------
estimator : H2O estimator
    Trained in place by fit, on the target coded 0 and 1 as a factor.)";

const char *kClassesParam = R"(classes : array-like
    The class labels; fit replaces classes_ by the sorted labels of the training target.
)";

// ---------------------------------------------------------------- frames

py::object get_h2o_frame() {
  // Only a failed import ends in None. Any other error raised in this block, for instance by
  // no_progress, goes on to the caller.
  try {
    py::object client = py::module_::import("h2o");
    py::object frame = client.attr("H2OFrame");
    // Turns the client's progress bars off for the whole session, not just for this conversion.
    client.attr("no_progress")();
    return frame;
  } catch (py::error_already_set &e) {
    // Matches subclasses too, so the ModuleNotFoundError of an absent package is covered.
    if (!e.matches(PyExc_ImportError)) throw;
    G("display")(G("QbWidget").attr("notification")("text"_a = kClientRequired, "signal_type"_a = "error"));
    return py::none();
  }
}

py::object convert_to_h2oframe(py::object data, py::object feature_names, py::object feature_types) {
  py::object frame_class = G("get_h2o_frame")();
  if (frame_class.is_none()) quib::raise("QuibError", kClientMissing);
  // For a plain array the names label the columns by position, and pandas refuses a count that
  // differs. For a DataFrame they select columns by name instead, so extra columns are dropped and
  // the order follows feature_names.
  py::object frame = frame_class(G("pd").attr("DataFrame")(data, "columns"_a = feature_names));
  py::list names(feature_names), types(feature_types);
  // Stops at the shorter list: with names a, b, c and types numerical, categorical, only b becomes
  // a factor and c keeps the type H2O gave it.
  for (size_t i = 0; i < names.size() && i < types.size(); ++i) {
    if (quib::str_eq(types[i], "categorical")) frame[names[i]] = frame[names[i]].attr("asfactor")();
  }
  return frame;
}

// ---------------------------------------------------------------- wrappers

void init(py::object self, py::object estimator, py::object feature_names, py::object feature_types,
          py::object target_name) {
  // Stored as given and under the constructor's argument names, which is where scikit-learn's
  // get_params looks for them.
  self.attr("estimator") = estimator;
  self.attr("feature_names") = feature_names;
  self.attr("feature_types") = feature_types;
  self.attr("target_name") = target_name;
}

void classifier_init(py::object self, py::object estimator, py::object feature_names, py::object feature_types,
                     py::object target_name, py::object classes) {
  init(self, estimator, feature_names, feature_types, target_name);
  // classes keeps the constructor argument, while classes_ is what classifier_predict reads.
  // Setting both here lets an estimator that is already trained predict labels without a fit,
  // provided classes lists the label of level 0 first.
  self.attr("classes") = classes;
  self.attr("classes_") = classes;
}

py::tuple regressor_validate(py::object self, py::object x, py::object y, py::object sample_weight) {
  return quib::wrapper::prepare(self, x, y, sample_weight, false);
}

py::tuple classifier_validate(py::object self, py::object x, py::object y, py::object sample_weight) {
  return quib::wrapper::prepare(self, x, y, sample_weight, true);
}

// Shared by training and prediction, so both frames carry the same column names and factor
// columns; H2O matches columns by name when it predicts.
py::object features_frame(py::object self, py::object X) {
  return G("convert_to_h2oframe")(X, "feature_names"_a = self.attr("feature_names"),
                                  "feature_types"_a = self.attr("feature_types"));
}

// convert_to_h2oframe expects lists of names and types; its py::list conversion would split a bare
// string into single characters.
py::list one_name(py::handle name) {
  py::list out;
  out.append(name);
  return out;
}

// Features, target (a factor for the classifier) and weights side by side; returns the wrapper.
py::object train(py::object self, py::object X, py::object y, py::object sample_weight, const char *target_type) {
  // Called through the Python attribute, so a subclass that overrides _validate_input is
  // respected. The tuple must hold features, target and weights in that order.
  py::tuple xyw = self.attr("_validate_input")(X, y, sample_weight);
  py::object convert = G("convert_to_h2oframe");
  py::object features = features_frame(self, xyw[0]);
  // The type of this column selects the kind of model: H2O fits a classifier on a factor response
  // and a regression on a numeric one. Without the factor there would be no p0 and p1 columns for
  // classifier_predict_proba to read.
  py::object target = convert(xyw[1], "feature_names"_a = one_name(self.attr("target_name")),
                              "feature_types"_a = one_name(py::str(target_type)));
  py::object weights = convert(xyw[2], "feature_names"_a = one_name(py::str(kWeightColumn)),
                               "feature_types"_a = one_name(py::str("numerical")));
  // cbind joins by row position, so the three parts must have the same number of rows in the same
  // order.
  py::object frame = features.attr("cbind")(target).attr("cbind")(weights);
  // x names the features alone, which keeps the target and weight columns of the joined frame from
  // being used as predictors.
  self.attr("estimator").attr("train")("x"_a = self.attr("feature_names"), "y"_a = self.attr("target_name"),
                                       "training_frame"_a = frame, "weights_column"_a = kWeightColumn);
  return self;
}

py::object regressor_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  return train(self, X, y, sample_weight, "numerical");
}

py::object classifier_fit(py::object self, py::object X, py::object y, py::object sample_weight) {
  return train(self, X, y, sample_weight, "categorical");
}

// X is not passed through _validate_input here; it is converted as the caller gives it, into a new
// frame at each call.
py::object prediction_frame(py::object self, py::object X) {
  return self.attr("estimator").attr("predict")(features_frame(self, X));
}

py::object regressor_predict(py::object self, py::object X) {
  py::object table = prediction_frame(self, X).attr("as_data_frame")();
  return G("np").attr("ravel")(table["predict"].attr("values"));
}

// The estimator predicts the levels 0 and 1 of the coded target; they are mapped back to the
// labels of classes_, so that predictions compare with the caller's targets.
py::object classifier_predict(py::object self, py::object X) {
  py::object np = G("np");
  // The column is selected before as_data_frame, so the probability columns are not downloaded
  // with it.
  py::object levels = prediction_frame(self, X)[one_name(py::str("predict"))].attr("as_data_frame")();
  // Going through float64 also accepts levels that come back as text such as "1.0", which a direct
  // cast to int64 would refuse.
  py::object codes = np.attr("ravel")(levels.attr("values")).attr("astype")("float64").attr("astype")("int64");
  // With classes_ "no", "yes" and codes 1, 0, 1 this gives "yes", "no", "yes". The asarray is
  // needed because a plain list cannot be indexed by an array.
  return np.attr("asarray")(self.attr("classes_"))[codes];
}

py::object classifier_predict_proba(py::object self, py::object X) {
  // H2O names these columns after the levels 0 and 1 of the coded target. The explicit order puts
  // classes_[0] in column 0 and leaves out the predict column.
  py::list columns;
  columns.append("p0");
  columns.append("p1");
  return prediction_frame(self, X)[columns].attr("as_data_frame")().attr("values");
}

// Takes the probabilities through the Python attribute, so an overridden predict_proba also
// changes the decision values.
py::object classifier_decision_function(py::object self, py::object X) {
  return quib::wrapper::log_odds(self.attr("predict_proba")(X));
}

}  // namespace

PYBIND11_MODULE(h2o, m) {
  quib::set_module(m);
  quib::wrapper::bind(m);
  // These are names the functions above look up through G while running. h2o is not among them, so
  // the module loads without the client.
  quib::import_as(m, "pd", "pandas");
  quib::import_from(m, "IPython.display", "display");
  quib::import_from(m, quib::link::utils::QbWidget);

  // convert_to_h2oframe and the wrappers reach both functions through G by these exact names, so
  // renaming one here means changing those lookups too.
  quib::def_function(m, "get_h2o_frame", &get_h2o_frame,
                     "The H2O client's frame class, or None (after an error notification) without the client.");
  quib::def_function(m, "convert_to_h2oframe", &convert_to_h2oframe, py::arg("data"), py::arg("feature_names"),
                     py::arg("feature_types"),
                     "An H2O frame of the rows (or one column) of data, its columns named by feature_names and\n"
                     "those typed \"categorical\" made factors. Without the client: QuibError.");

  py::object none = py::none();
  // The std::string is needed for the concatenation, as two const char pointers cannot be added.
  quib::ClassBuilder(m, "H2ORegressorWrapper", quib::wrapper::bases("RegressorMixin"),
                     std::string(kRegressorDoc) + kFrameParams)
      .def_init(&init, py::arg("estimator"), py::arg("feature_names"), py::arg("feature_types"),
                py::arg("target_name"))
      .def("_validate_input", &regressor_validate, py::arg("x"), py::arg("y"), py::arg("sample_weight"),
           "Validated features, flattened target and positive weights rescaled to average 1.")
      .def("fit", &regressor_fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Train the H2O estimator on features, target and a \"weight\" column; returns the wrapper.")
      .def("predict", &regressor_predict, py::arg("X"), "The estimator's predictions, one per row.")
      .finish();

  quib::ClassBuilder(m, "H2OClassifierWrapper", quib::wrapper::bases("ClassifierMixin"),
                     std::string(kClassifierDoc) + kFrameParams + kClassesParam)
      .def_init(&classifier_init, py::arg("estimator"), py::arg("feature_names"), py::arg("feature_types"),
                py::arg("target_name"), py::arg("classes"))
      .def("_more_tags", &quib::wrapper::more_tags, "Binary classification only.")
      .def("__sklearn_tags__", &quib::wrapper::binary_tags, "Binary classification only.")
      .def("_validate_input", &classifier_validate, py::arg("x"), py::arg("y"), py::arg("sample_weight"),
           "As the regressor's, with the two classes coded 0.0 and 1.0 (label_binarizer_, classes_).")
      .def("fit", &classifier_fit, py::arg("X"), py::arg("y"), py::arg("sample_weight") = none,
           "Train the H2O estimator on features, the coded target as a factor and a \"weight\" column;\n"
           "returns the wrapper.")
      .def("decision_function", &classifier_decision_function, py::arg("X"),
           "Log-odds of classes_[1], from predict_proba clipped to [1e-5, 0.99999].")
      .def("predict_proba", &classifier_predict_proba, py::arg("X"),
           "Probabilities of classes_[0] and classes_[1] (the estimator's p0 and p1).")
      .def("predict", &classifier_predict, py::arg("X"), "The predicted labels, taken from classes_.")
      .finish();
}
