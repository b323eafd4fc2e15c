// Python classes assembled from C++ functions.
//
// The system's classes derive from Python bases (BaseDiagnoser, scikit-learn estimators,
// ipywidgets widgets), pickle, clone, and show their arguments in help(). pybind11's
// py::class_ cannot derive from a Python class, so ClassBuilder calls
// type(name, bases, namespace) with pybind11 functions as the methods:
//
//   quib::ClassBuilder(m, "Accuracy", py::make_tuple(BaseDiagnoser), "Accuracy Test ...")
//       .def_init(&init, py::arg("estimator"), py::arg("task_type") = py::none())
//       .def("fit", &fit, py::arg("x"), py::arg("y") = py::none())
//       .def_static("display_table", &display_table, py::arg("diagnose_result"))
//       .finish();
//
// Instance methods receive `self` (a py::object) as their first parameter; the builder
// names it, so the argument list names only the parameters after it. Every function gets a
// text signature built from the same argument list, which inspect.signature reads; that is
// what scikit-learn's get_params, clone and repr rely on.
//
// A pybind11 function names pybind11's own record type where Python shows a method's owner
// (`repr(Accuracy.fit)`, a bound method, `__qualname__`), and a built-in function's names cannot
// be set. So each method is stored as a small callable of the builder's own "method" class that
// holds the pybind11 function, carries the method's names (`__name__`, `__qualname__` as
// "Accuracy.fit", `__module__`), its doc and text signature, binds to an instance as a function
// does, and calls the function with no Python frame between them.
//
// Layers: kernels < boundaries < kits. The class builder is a kit of the deliverables, beside the
// desk and region search kits: it builds classes and knows no kernel. Besides pybind11 it calls
// the Python C API only for what pybind11 lacks: the method wrappers (PyMethod_New,
// PyStaticMethod_New, PyClassMethod_New) and the `type` type itself.
#pragma once

#include <quib/keywords.hpp>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quib {
namespace py = pybind11;
using namespace pybind11::literals;

// Signature-only markers for functions taking py::args / py::kwargs, which pybind11 needs no
// annotation for but inspect.signature should still show.
struct star_args {
  const char *name = "args";
};
struct star_kwargs {
  const char *name = "kwargs";
};
// The whole parameter list of a function written out, for one that reads its arguments from
// py::args / py::kwargs itself (a desk's dispatcher): "show=None, metric=None, ...".
struct text_params {
  std::string text;
};

namespace detail {

struct Signature {
  std::vector<std::string> params;
  std::string doc;

  // A default whose repr does not parse back (nan) is written by its description instead:
  // py::arg_v("error_score", nan, "numpy.nan").
  void add(const py::arg_v &a) {
    params.push_back(std::string(a.name) + "=" + (a.descr ? std::string(a.descr) : py::repr(a.value).cast<std::string>()));
  }
  void add(const py::arg &a) { params.emplace_back(a.name); }
  void add(const py::kw_only &) { params.emplace_back("*"); }
  void add(const py::pos_only &) { params.emplace_back("/"); }
  void add(const star_args &s) { params.push_back(std::string("*") + s.name); }
  void add(const star_kwargs &s) { params.push_back(std::string("**") + s.name); }
  void add(const text_params &t) { params = t.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{t.text}; }
  void add(const char *d) { doc = d; }
  template <std::size_t N>
  void add(const char (&d)[N]) { doc = d; }
  void add(const py::doc &d) { doc = d.value; }
  template <class T>
  void add(const T &) {}

  std::string text(const std::string &name, const char *first_param) const {
    std::string s = name + "(";
    bool first = true;
    if (first_param) {
      s += first_param;
      first = false;
    }
    for (const auto &p : params) {
      if (!first) s += ", ";
      s += p;
      first = false;
    }
    s += ")\n--\n\n";
    return s + doc;
  }
};

template <class... Extra>
Signature signature_of(const Extra &...extra) {
  Signature sig;
  (sig.add(extra), ...);
  return sig;
}

// The "method" class: an instance keeps the pybind11 function under __func__ and the names
// Python shows in its own attributes. Made once in each extension module, under the interpreter
// lock, and kept for the life of the process.
inline py::handle method_class() {
  static PyObject *cls = nullptr;
  if (cls) return cls;
  py::dict ns;
  ns["__module__"] = py::str("quib");
  ns["__doc__"] = py::str("A method of one of the package's classes, computed by its native code.");
  py::cpp_function call(
      [](py::handle self, py::args args, py::kwargs kwargs) -> py::object {
        try {
          return self.attr("__func__")(*args, **kwargs);
        } catch (py::error_already_set &e) {
          // A keyword the method does not take fails pybind11's matching of the arguments before
          // the method runs, with a dump of the function's signature that does not name the
          // keyword: named in the package's one form instead (read only once a call has failed).
          if (kwargs.size() > 0 && e.matches(PyExc_TypeError) &&
              std::string(py::str(e.value())).find("incompatible function arguments") != std::string::npos) {
            keywords::refuse_unknown(self, py::str(self.attr("__qualname__")), args, kwargs);
          }
          throw;
        }
      },
      py::name("__call__"), py::arg("self"));
  // Read from a class, the method itself (as a function is); read from an instance, the method
  // bound to it.
  py::cpp_function get(
      [](py::object self, py::object obj, py::object) -> py::object {
        if (obj.is_none()) return self;
        return py::reinterpret_steal<py::object>(PyMethod_New(self.ptr(), obj.ptr()));
      },
      py::name("__get__"), py::arg("self"), py::arg("obj"), py::arg("type") = py::none());
  py::cpp_function repr(
      [](py::handle self) -> py::str {
        return py::str("<function {} at {:#x}>")
            .format(self.attr("__qualname__"), py::int_(reinterpret_cast<std::uintptr_t>(self.ptr())));
      },
      py::name("__repr__"), py::arg("self"));
  ns["__call__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(call.ptr()));
  ns["__get__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(get.ptr()));
  ns["__repr__"] = py::reinterpret_steal<py::object>(PyInstanceMethod_New(repr.ptr()));
  py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
  cls = type(py::str("method"), py::tuple(), ns).release().ptr();
  return cls;
}

// `fn`, a pybind11 function, as a method named `name` of the class `owner` of `module`.
inline py::object method_of(py::object fn, const char *name, const std::string &owner, py::handle module) {
  py::object method = method_class()();
  method.attr("__func__") = fn;
  method.attr("__name__") = py::str(name);
  method.attr("__qualname__") = py::str(owner + "." + name);
  method.attr("__module__") = module;
  method.attr("__doc__") = fn.attr("__doc__");
  // Where inspect.signature reads a method descriptor's parameters.
  method.attr("__text_signature__") = fn.attr("__text_signature__");
  return method;
}

}  // namespace detail

class ClassBuilder {
 public:
  ClassBuilder(py::module_ module, std::string name, py::tuple bases = py::tuple(),
               std::string doc = std::string())
      : module_(std::move(module)), name_(std::move(name)), bases_(std::move(bases)),
        doc_(std::move(doc)) {}

  // An instance method: f(py::object self, ...).
  template <class F, class... Extra>
  ClassBuilder &def(const char *name, F &&f, const Extra &...extra) {
    ns_[name] = method(name, make_impl<true>(name, "self", std::forward<F>(f), extra...));
    return *this;
  }

  // The constructor. pybind11 treats a function named __init__ as a constructor of its own
  // classes, so it is built under another name and stored under __init__.
  template <class F, class... Extra>
  ClassBuilder &def_init(F &&f, const Extra &...extra) {
    py::object fn = make_impl<true>("_init", "self", std::forward<F>(f), extra...);
    ns_["__init__"] = method("__init__", fn);
    return *this;
  }

  template <class F, class... Extra>
  ClassBuilder &def_static(const char *name, F &&f, const Extra &...extra) {
    py::object fn = method(name, make_impl<false>(name, nullptr, std::forward<F>(f), extra...));
    ns_[name] = py::reinterpret_steal<py::object>(PyStaticMethod_New(fn.ptr()));
    return *this;
  }

  // A class method: f(py::object cls, ...).
  template <class F, class... Extra>
  ClassBuilder &def_classmethod(const char *name, F &&f, const Extra &...extra) {
    py::object fn = method(name, make_impl<true>(name, "cls", std::forward<F>(f), extra...));
    ns_[name] = py::reinterpret_steal<py::object>(PyClassMethod_New(fn.ptr()));
    return *this;
  }

  // A read-only property computed by getter(py::object self).
  template <class F>
  ClassBuilder &def_property_readonly(const char *name, F &&getter) {
    py::object fget = method(name, make_impl<true>(name, "self", std::forward<F>(getter)));
    ns_[name] = py::module_::import("builtins").attr("property")(fget);
    return *this;
  }

  // A class attribute (a constant, a nested table...).
  ClassBuilder &attr(const char *name, py::handle value) {
    ns_[name] = py::reinterpret_borrow<py::object>(value);
    return *this;
  }

  // Creates the class, binds it on the module under its name and returns it.
  py::object finish() {
    ns_["__module__"] = module_.attr("__name__");
    ns_["__qualname__"] = py::str(name_);
    ns_["__doc__"] = doc_.empty() ? py::object(py::none()) : py::object(py::str(doc_));
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyType_Type));
    py::object metaclass = type;
    // type(name, bases, ns) picks the most derived metaclass of the bases itself, but
    // calling the metaclass directly also runs its own __new__ (traitlets, ABCMeta).
    for (auto base : bases_) {
      py::object meta = py::type::of(base);
      // issubclass(meta, metaclass): metaclasses keep the plain rule, read off meta's MRO.
      if (py::tuple(meta.attr("__mro__")).contains(metaclass)) metaclass = meta;
    }
    py::object cls = metaclass(py::str(name_), bases_, ns_);
    if (ns_.contains("__init__")) {
      // inspect.signature(cls) skips built-in __init__ functions; give the class its own,
      // the constructor's without `self`, so help() and notebooks show the arguments.
      py::object sig = py::module_::import("inspect").attr("signature")(cls.attr("__init__"));
      py::list params(sig.attr("parameters").attr("values")());
      params.attr("pop")(0);
      cls.attr("__signature__") = sig.attr("replace")("parameters"_a = params);
    }
    module_.attr(name_.c_str()) = cls;
    return cls;
  }

 private:
  py::object method(const char *name, py::object fn) const {
    return detail::method_of(std::move(fn), name, name_, module_.attr("__name__"));
  }

  template <bool Bound, class F, class... Extra>
  py::object make_impl(const char *name, const char *first_param, F &&f, const Extra &...extra) {
    detail::Signature sig = detail::signature_of(extra...);
    std::string doc = sig.text(name, first_param);
    py::options options;
    options.disable_function_signatures();
    if constexpr (Bound) {
      return py::cpp_function(std::forward<F>(f), py::name(name), py::arg(first_param), extra...,
                              py::doc(doc.c_str()));
    } else {
      return py::cpp_function(std::forward<F>(f), py::name(name), extra..., py::doc(doc.c_str()));
    }
  }

  py::module_ module_;
  std::string name_;
  py::tuple bases_;
  std::string doc_;
  py::dict ns_;
};

// A module-level function with a text signature for inspect and help(), built from the same
// argument list as the class builder's methods.
template <class F, class... Extra>
void def_function(py::module_ &m, const char *name, F &&f, const Extra &...extra) {
  std::string doc = detail::signature_of(extra...).text(name, nullptr);
  py::options options;
  options.disable_function_signatures();
  m.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::scope(m), extra..., py::doc(doc.c_str()));
}

// Whether the class of obj still resolves `name` to `original`, a function the builder stored:
// no subclass and no patch has replaced it. Code that calls a class's own operations directly,
// past the attribute lookup, does so only then.
inline bool unchanged(py::handle obj, const char *name, py::handle original) {
  return py::object(py::type::handle_of(obj).attr(name)).is(original);
}

}  // namespace quib

namespace pybind11 {
namespace detail {
template <>
struct process_attribute<quib::star_args> : process_attribute_default<quib::star_args> {};
template <>
struct process_attribute<quib::star_kwargs> : process_attribute_default<quib::star_kwargs> {};
template <>
struct process_attribute<quib::text_params> : process_attribute_default<quib::text_params> {};
}  // namespace detail
}  // namespace pybind11
