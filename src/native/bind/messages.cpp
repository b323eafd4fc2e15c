// quib._native.messages: the shared error texts of quib/messages.hpp, for the Python modules
// (quib.exceptions hands them on).
#include <quib/messages.hpp>
#include <quib/registry.hpp>

namespace {
namespace py = pybind11;

void bind_messages(py::module_ &m) {
  py::module_ messages = m.def_submodule("messages", "Error texts shared by several modules.");
#define QUIB_MESSAGE_ATTRIBUTE(name, text) messages.attr(#name) = quib::messages::name;
  QUIB_MESSAGES(QUIB_MESSAGE_ATTRIBUTE)
#undef QUIB_MESSAGE_ATTRIBUTE
}

quib::RegisterBinder reg(&bind_messages);
}  // namespace
