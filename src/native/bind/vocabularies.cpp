// quib._native.vocabularies: the word lists of quib/vocabularies.hpp, as tuples, for the Python
// modules (quib.checks hands them on).
#include <quib/registry.hpp>
#include <quib/vocabularies.hpp>

namespace {
namespace py = pybind11;

void bind_vocabularies(py::module_ &m) {
  py::module_ vocabularies = m.def_submodule("vocabularies", "Word lists shared by several modules.");
#define QUIB_VOCABULARY_ATTRIBUTE(name, ...) vocabularies.attr(#name) = py::tuple(quib::vocab::words(quib::vocab::name));
  QUIB_VOCABULARIES(QUIB_VOCABULARY_ATTRIBUTE)
#undef QUIB_VOCABULARY_ATTRIBUTE
}

quib::RegisterBinder reg(&bind_vocabularies);
}  // namespace
