// quib._native.keyword_parameters and keyword_refusal: what a callable takes by keyword, and the
// refusal of a keyword it does not take (quib/keywords.hpp), for the Python companions
// (quib.exceptions), so that a Python function refuses a keyword with the same words as the
// native classes and the desks.
#include <quib/keywords.hpp>
#include <quib/registry.hpp>

#include <string>

namespace {
namespace py = pybind11;

py::object keyword_refusal(const std::string &qualname, py::object show, py::object keywords, py::object accepted,
                           py::object taken) {
  return quib::keywords::refusal(quib::keywords::call_text(qualname, show), keywords, accepted, taken);
}

void bind_keywords(py::module_ &m) {
  m.def("keyword_parameters", &quib::keywords::parameters, py::arg("callable"),
        "What the callable takes by keyword: (the names a keyword reaches, the names a refusal lists, the "
        "place of `show` among its positional parameters or -1), or None where it takes any keyword.");
  m.def("keyword_refusal", &keyword_refusal, py::arg("qualname"), py::arg("show"), py::arg("keywords"),
        py::arg("accepted"), py::arg("taken"),
        "The message refusing the first of `keywords` not among `accepted` for `qualname` (called with the "
        "request `show`, or None), which lists `taken`; None where each is accepted.");
}

quib::RegisterBinder reg(&bind_keywords);
}  // namespace
