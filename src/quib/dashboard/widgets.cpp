// quib.dashboard.widgets: TagsInputBase and TagsInput, the kernel side of a widget for editing a list
// of string tags (the monotonic-constraint lists of the model parameter forms). The front end draws
// it from the model and view names; the kernel keeps the traits in sync and validates the value.
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>

#include <string>

namespace {
namespace py = pybind11;
using namespace pybind11::literals;
using quib::G;

const char *kBlankTag = "The value of a TagsInput widget cannot contain blank strings";
const char *kTagNotAllowed = "Tag value {} is not allowed, allowed tags are {}";
const char *kTagsDoc = "\n    List of string tags\n    ";

// The proposed tags, refused when one is the empty string (whatever is allowed), or when a tag is
// not among a non-empty allowed_tags (the first such tag, in list order).
py::object validate_value(py::object self, py::object proposal) {
  py::list tags(proposal["value"]);
  if (tags.contains(py::str(""))) quib::raise(G("TraitError"), kBlankTag);
  py::object allowed = self.attr("allowed_tags");
  if (py::len(allowed) > 0) {
    for (py::handle tag : tags) {
      if (!allowed.contains(tag)) {
        quib::raise(G("TraitError"), py::str(kTagNotAllowed).format(tag, allowed));
      }
    }
  }
  return proposal["value"];
}

py::object synced(py::object trait) { return trait.attr("tag")("sync"_a = true); }

}  // namespace

PYBIND11_MODULE(widgets, m) {
  quib::set_module(m);
  quib::import_from(m, "ipywidgets.widgets.widget_description", "DescriptionWidget");
  quib::import_from(m, "ipywidgets.widgets.valuewidget", "ValueWidget");
  quib::import_from(m, "ipywidgets.widgets.widget_core", "CoreWidget");
  quib::import_from(m, "ipywidgets", "register");
  quib::import_as(m, "traitlets", "traitlets");
  quib::import_from(m, "traitlets", "TraitError");
  py::object t = G("traitlets");

  // traitlets' validate() binds the validator to the instance itself, so it wraps a plain function.
  py::object validator = t.attr("validate")("value")(py::cpp_function(
      &validate_value, py::name("_validate_value"), py::arg("self"), py::arg("proposal"),
      py::doc("Refuse blank tags, and tags outside a non-empty allowed_tags.")));
  py::object base = quib::ClassBuilder(m, "TagsInputBase",
                                       py::make_tuple(G("DescriptionWidget"), G("ValueWidget"), G("CoreWidget")))
                        .attr("_model_name", synced(t.attr("Unicode")("TagsInputBaseModel")))
                        .attr("value", synced(t.attr("List")()))
                        .attr("placeholder", synced(t.attr("Unicode")("\u200b")))
                        .attr("allowed_tags", synced(t.attr("List")()))
                        .attr("allow_duplicates", synced(t.attr("Bool")(true)))
                        .attr("_validate_value", validator)
                        .finish();
  py::object tags = quib::ClassBuilder(m, "TagsInput", py::make_tuple(base), kTagsDoc)
                        .attr("_model_name", synced(t.attr("Unicode")("TagsInputModel")))
                        .attr("_view_name", synced(t.attr("Unicode")("TagsInputView")))
                        .attr("value", synced(t.attr("List")(t.attr("Unicode")(), "help"_a = "List of string tags")))
                        .attr("tag_style", synced(t.attr("CaselessStrEnum")(
                                               py::make_tuple("primary", "success", "info", "warning", "danger", ""),
                                               "default_value"_a = "", "help"_a = "Use a predefined styling for the tags.")))
                        .finish();
  G("register")(tags);
}
