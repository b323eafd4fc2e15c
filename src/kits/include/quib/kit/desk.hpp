// The desk kit: what every workflow API ("desk": DiagnoseAPI in probedesk, CompareAPI in
// versusdesk, SegmentedDiagnoseAPI, InterpretAPI, ExplainAPI, and the fairness, data, data-quality
// and training desks to come) does the same way. A desk computes nothing heavy itself: the
// diagnosers, explainers and engines below it do; the desk validates a request, keeps the objects
// it built, and turns their results into TestResults.
//
// A desk declares its dispatcher once, as a Table (below): every argument with its default and
// kind (args.hpp: one check and one message per kind), then its show keys with the views they
// call. A view is an ordinary method; its signature says which request values it reads.
//
//   auto t = std::make_shared<desk::Table>("model_diagnose", "DIAGNOSE_LIST", "Validate ...");
//   t->features(feature_list)
//       .takes("metric", none()).kind(args::one_of, metric_list)   // members drawn from the desk
//       .takes("bins", py::int_(10)).kind(args::positive_int())
//       .takes("slice_features", none()).kind_in({"frailzone"}, args::names, feature_list, true)
//       .common("figsize")                                      // shared arguments, declared once
//       .show("accuracy_table")
//       .show("frailzone", {{"method", "slice_method"}});        // the view's `method` is slice_method
//   desk::Table &table = desk::def_dispatcher(api, t, settle);    // settle: refusals, validate, defaults
//   ... api.def(<views>) ...
//   desk::seal(api, table, {"model_diagnose"});                   // safe_execute on the entry operations
//
// Every object a desk keeps goes through the one cache rule (kept / cached / fitted; renewed for an
// object rebuilt on every request, with or without a set-up kept beside it; once for work done
// once): object and parameters are stored together, only after the build returned.
//
// The desk module binds, at import, the names the kit looks up when it runs, with
// quib::desk::bind(m): TestResult, parameter_check and safe_execute (from quib.utils), looked up
// on the module when used so that a test can patch them; the table helpers also read the
// module's np and pd.
#pragma once

#include <quib/args.hpp>
#include <quib/keywords.hpp>
#include <quib/messages.hpp>
#include <quib/py.hpp>
#include <quib/kit/pyclass.hpp>
#include <quib/utils.hpp>
#include <quib/vocabularies.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quib::desk {
namespace py = pybind11;
using namespace pybind11::literals;

// Binds on the desk's module the companion names the kit and every desk use: TestResult,
// parameter_check and safe_execute (the dispatcher's wrapper).
inline void bind(py::module_ &m) {
  import_from(m, quib::link::utils::TestResult);
  import_from(m, quib::link::utils::parameter_check);
  import_from(m, quib::link::utils::safe_execute);
}

// ---------------------------------------------------------------- lists

// The one list helper of the desks (option lists, column names, index labels).
using quib::listed;

// ---------------------------------------------------------------- the dispatcher
//
// A desk's dispatcher (model_diagnose, model_explain ...) is declared once, as a Table (see the
// example at the top): its arguments in signature order, each with its default and the kind of
// value it takes (args.hpp), for every show key or, where a show key needs another kind, for that
// show; then its show keys, each with the view it calls. A view's arguments are written once, in
// its own signature: the table hands it the request's values of the same names (or of the names a
// show key maps them from). The table writes the dispatcher's signature, binds a call as Python
// binds one, checks show and then every argument in declaration order, and calls the view.
//
// The declarations are read back by _arguments() (name, default, kind, shows), which the tests use
// to refuse every argument with its kind's one message.

// The choices a desk offers for several arguments, written once.
// The worst-sample ratios 0.1 ... 1.0, written out so that 0.3 is the float a caller types.
inline py::list alpha_choices() { return listed(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0); }
// The distance metrics (the shared vocabulary): what every desk's distance_metric takes and every
// panel that sets it offers.
inline py::list distance_metrics() { return vocab::words(vocab::DISTANCE_METRICS); }
inline py::list perturb_methods() { return listed("raw", "quantile"); }
inline py::list resilience_methods() { return listed("worst-sample", "hard-sample", "outer-sample", "worst-cluster"); }
inline py::list psi_bucketings() { return vocab::words(vocab::BUCKET_TYPES); }

// "None" (no immutable feature) followed by the feature names.
inline py::list none_or(py::handle features) {
  py::list out = listed("None");
  for (py::handle f : features) out.append(f);
  return out;
}

// Values a kind draws from the desk when a request is checked: the features, the task's metrics ...
using Members = std::function<py::object(py::handle self)>;
using KindOf = args::Kind (*)(py::object);

class Table {
 public:
  // What a view is called with: its parameter (first) takes the request's value of `from`.
  using Renames = std::vector<std::pair<std::string, std::string>>;

  Table(std::string dispatcher, std::string show_list, std::string doc)
      : dispatcher_(std::move(dispatcher)), show_list_(std::move(show_list)), doc_(std::move(doc)) {}

  // The next argument of the dispatcher, in signature order ("show" is always the first).
  Table &takes(const char *name, py::object fallback) {
    args_.push_back({name, std::move(fallback), {}});
    return *this;
  }

  // The last argument's kind, for every show key.
  Table &kind(args::Kind k) { return rule({}, std::move(k), nullptr, nullptr, false); }
  Table &kind(KindOf make, Members members) { return rule({}, {}, make, std::move(members), false); }

  // The last argument's kind for these show keys only, given or not (`required`).
  Table &kind_in(std::initializer_list<const char *> shows, args::Kind k, bool required = false) {
    return rule(shows, std::move(k), nullptr, nullptr, required);
  }
  Table &kind_in(std::initializer_list<const char *> shows, KindOf make, Members members, bool required = false) {
    return rule(shows, {}, make, std::move(members), required);
  }

  // For these show keys, at least one of two arguments must be given ("uni_feature or bi_features
  // is required."); each given one is checked by its own kind.
  Table &either_in(std::initializer_list<const char *> shows, const char *first, const char *second) {
    for (const char *show : shows) either_.push_back({show, first, second});
    return *this;
  }

  // Where the desk's feature names come from, for the arguments that name features.
  Table &features(Members features) {
    features_ = std::move(features);
    return *this;
  }

  // One of the arguments that the robustness, resilience, reliability and distance views take on
  // every desk that serves them, with its default and kind declared here once.
  Table &common(const std::string &name) {
    Members features = features_;
    if (name == "perturb_size") return takes("perturb_size", py::float_(0.1)).kind(args::positive_real());
    if (name == "perturb_features") return takes("perturb_features", py::none()).kind(args::names, features);
    if (name == "perturb_method") return takes("perturb_method", py::str("raw")).kind(args::one_of(perturb_methods()));
    if (name == "resilience_method") {
      return takes("resilience_method", py::str("worst-sample")).kind(args::one_of(resilience_methods()));
    }
    if (name == "immu_feature") {
      return takes("immu_feature", py::none()).kind(args::one_of, [features](py::handle self) -> py::object {
        return none_or(features(self));
      });
    }
    if (name == "n_clusters") return takes("n_clusters", py::int_(10)).kind(args::positive_int());
    if (name == "alpha") return takes("alpha", py::float_(0.1)).kind(args::fraction());
    if (name == "psi_buckets") return takes("psi_buckets", py::str("uniform")).kind(args::one_of(psi_bucketings()));
    if (name == "distance_metric") {
      return takes("distance_metric", py::str("PSI")).kind(args::one_of(distance_metrics()));
    }
    if (name == "original_scale") return takes("original_scale", py::bool_(false)).kind(args::flag());
    if (name == "figsize") return takes("figsize", py::make_tuple(8, 6)).kind(args::size());
    throw std::logic_error("No common desk argument " + name + ".");
  }

  // A show key and the view it calls (by default the method of the same name).
  Table &show(const char *key, Renames renames = {}) { return show_as(key, key, std::move(renames)); }
  Table &show_as(const char *key, const char *view, Renames renames = {}) {
    shows_.push_back({key, view, std::move(renames)});
    return *this;
  }

  // The allowed show keys come from the desk (a model's supported views) instead of the list.
  Table &show_keys(Members keys) {
    show_keys_ = std::move(keys);
    return *this;
  }

  const std::string &dispatcher() const { return dispatcher_; }
  const std::string &summary() const { return doc_; }

  // "show=None, metric=None, ...": the dispatcher's parameters as help() shows them.
  std::string params_text() const {
    std::string out = "show=None";
    for (const auto &a : args_) out += ", " + a.name + "=" + py::repr(a.fallback).cast<std::string>();
    return out;
  }

  // The request: show and every argument, bound from a call as Python binds one (the same
  // TypeErrors for a repeated or surplus argument; a keyword it does not take is refused before,
  // by refuse_unknown), defaults filled in.
  py::dict bind(py::args call, py::kwargs kw) const {
    if (!signature_) {
      py::object inspect = py::module_::import("inspect");
      py::object parameter = inspect.attr("Parameter");
      py::object kind = parameter.attr("POSITIONAL_OR_KEYWORD");
      py::list params;
      params.append(parameter("show", kind, "default"_a = py::none()));
      for (const auto &a : args_) params.append(parameter(a.name, kind, "default"_a = a.fallback));
      signature_ = inspect.attr("Signature")(params);
    }
    py::object bound = signature_.attr("bind")(*call, **kw);
    bound.attr("apply_defaults")();
    return py::dict(bound.attr("arguments"));
  }

  // Checks show, then every argument in declaration order by its kind for this show key (its own
  // kind for the show where it has one, else its kind for every show key), then the arguments of
  // which the show needs one; the first refusal is a QuibError with the kind's message.
  void validate(py::handle self, const py::dict &request) const {
    py::object show = request["show"];
    py::object keys = show_keys_ ? show_keys_(self) : G(show_list_.c_str());
    G("parameter_check")(show, "show", keys, true);
    for (const auto &a : args_) {
      const Rule *applies = nullptr;
      for (const auto &r : a.rules) {
        if (r.shows.empty() ? applies == nullptr : r.covers(show)) applies = &r;
      }
      if (!applies) continue;
      args::Kind k = applies->make ? applies->make(applies->members(self)) : applies->kind;
      py::object value = request[a.name.c_str()];
      // None is "not given" only where that is the default; typed in place of a value, it is refused
      // with the kind's message rather than handed to a view that cannot take it. A figure size of
      // None is the plotting library's own default size.
      const bool plotting_default = k.type == args::Kind::Size;
      if (value.is_none() && !a.fallback.is_none() && !applies->required && !plotting_default) {
        quib::raise("QuibError", args::message(k, value, a.name));
      }
      args::check(k, value, a.name, applies->required);
    }
    for (const auto &e : either_) {
      if (!str_eq(show, e.show.c_str())) continue;
      if (py::object(request[e.first.c_str()]).is_none() && py::object(request[e.second.c_str()]).is_none()) {
        quib::raise("QuibError", e.first + " or " + e.second + " is required.");
      }
    }
  }

  // Checks one argument by the kind it has for every show key, for a desk whose operations take
  // their arguments themselves (def_arguments); `required` refuses None too.
  void check(py::handle self, const std::string &name, py::handle value, bool required = false) const {
    for (const auto &a : args_) {
      if (a.name != name) continue;
      for (const auto &r : a.rules) {
        if (!r.shows.empty()) continue;
        args::check(r.make ? r.make(r.members(self)) : r.kind, value, name, required);
        return;
      }
    }
    throw std::logic_error(name + " has no kind declared for every show key.");
  }

  // Calls the view of the request's show key with the request's values of its parameters.
  py::object call(py::handle self, const py::dict &request) const {
    py::object show = request["show"];
    for (const auto &s : shows_) {
      if (!str_eq(show, s.key.c_str())) continue;
      py::object view = self.attr(s.view.c_str());
      py::kwargs kwargs;
      for (py::handle p : parameters(self, s.view)) {
        std::string name = py::str(p.attr("name"));
        std::string from = name;
        for (const auto &r : s.renames) {
          if (r.first == name) from = r.second;
        }
        if (request.contains(from)) {
          kwargs[name.c_str()] = request[from.c_str()];
        } else if (py::object(p.attr("default")).is(p.attr("empty"))) {
          throw py::type_error(s.view + " reads " + from + ", which " + dispatcher_ + " does not take.");
        }
      }
      return view(**kwargs);
    }
    return py::none();
  }

  // The declarations, for the tests and the docs: one dict per check.
  py::list declared(py::handle self) const {
    py::list out;
    for (const auto &a : args_) {
      for (const auto &r : a.rules) {
        args::Kind k = r.make ? r.make(r.members(self)) : r.kind;
        py::list shows;
        for (const auto &s : r.shows) shows.append(s);
        out.append(py::dict("name"_a = a.name, "default"_a = a.fallback, "kind"_a = args::kind_name(k),
                            "least"_a = k.least, "members"_a = k.members ? py::object(py::list(k.members)) : py::none(),
                            "shows"_a = r.shows.empty() ? py::object(py::none()) : py::object(shows),
                            "required"_a = r.required));
      }
    }
    return out;
  }

  // Reads the parameters of every view from the desk's finished class, once: what a show key hands
  // its view is fixed by the view's own signature, whatever later replaces the method.
  void learn(py::handle cls) {
    py::object signature = py::module_::import("inspect").attr("signature");
    for (const auto &s : shows_) {
      py::list ps(signature(cls.attr(s.view.c_str())).attr("parameters").attr("values")());
      ps.attr("pop")(0);
      params_[s.view.c_str()] = ps;
    }
  }

  // Request values that settle() derives from the arguments (feature0 from uni_feature and
  // bi_features ...), named in the dispatcher's help by the arguments they come from.
  Table &derived(const char *name, std::initializer_list<const char *> from) {
    derived_.emplace_back(name, std::vector<std::string>(from.begin(), from.end()));
    return *this;
  }

  // The dispatcher's help: its own text, then every show key with the arguments its view reads
  // and their defaults, written from the declarations and the views' signatures (learn()).
  std::string describe() const {
    auto with_default = [&](const std::string &name) {
      for (const auto &a : args_) {
        if (a.name == name) return name + "=" + py::repr(a.fallback).cast<std::string>();
      }
      return name;
    };
    std::string out = doc_ + "\n\nShow keys and the arguments each view reads (with their defaults):\n";
    for (const auto &s : shows_) {
      std::string line;
      for (const auto &names : reads(s)) {
        std::string text;
        for (const auto &n : names) text += (text.empty() ? "" : " or ") + with_default(n);
        line += (line.empty() ? "" : ", ") + text;
      }
      out += "    " + s.key + ": " + (line.empty() ? "no argument" : line) + "\n";
    }
    return out;
  }

  // Refuses a keyword the dispatcher does not take (a TypeError, which the dispatcher's
  // safe_execute turns into the result's message), naming the request by the class, the dispatcher
  // and its show key, and listing the arguments the show key's view reads (every argument where the
  // show key is none of the table's).
  void refuse_unknown(py::handle self, const py::args &call, const py::kwargs &kw) const {
    if (kw.size() == 0) return;
    py::list accepted;
    accepted.append("show");
    for (const auto &a : args_) accepted.append(a.name);
    py::handle show = keywords::show_of(call, kw, 0);
    py::list taken = accepted;
    for (const auto &s : shows_) {
      if (!show || !str_eq(show, s.key.c_str())) continue;
      taken = py::list();
      for (const auto &names : reads(s)) {
        for (const auto &n : names) taken.append(n);
      }
    }
    const std::string qualname = py::str(py::type::of(self).attr("__qualname__")).cast<std::string>() + "." + dispatcher_;
    py::object message = keywords::refusal(keywords::call_text(qualname, show), kw, accepted, taken);
    if (!message.is_none()) throw py::type_error(message.cast<std::string>());
  }

  py::list show_names() const {
    py::list out;
    for (const auto &s : shows_) out.append(s.key);
    return out;
  }

 private:
  struct Rule {
    std::vector<std::string> shows;  // empty: every show key
    args::Kind kind;
    KindOf make;  // or a kind made from the desk's members when a request is checked
    Members members;
    bool required;
    bool covers(py::handle show) const {
      for (const auto &s : shows) {
        if (str_eq(show, s.c_str())) return true;
      }
      return false;
    }
  };
  struct Arg {
    std::string name;
    py::object fallback;
    std::vector<Rule> rules;
  };
  struct Show {
    std::string key, view;
    Renames renames;
  };
  struct Either {
    std::string show, first, second;
  };

  Table &rule(std::initializer_list<const char *> shows, args::Kind k, KindOf make, Members members, bool required) {
    Rule r{{}, std::move(k), make, std::move(members), required};
    for (const char *s : shows) r.shows.emplace_back(s);
    args_.back().rules.push_back(std::move(r));
    return *this;
  }

  // The dispatcher's arguments that the view of a show key reads, one group per parameter of the
  // view (a value settle() derives from several arguments names them all), each named once.
  std::vector<std::vector<std::string>> reads(const Show &s) const {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> seen;
    for (py::handle p : parameters(py::none(), s.view)) {
      std::string from = py::str(p.attr("name"));
      for (const auto &r : s.renames) {
        if (r.first == from) from = r.second;
      }
      std::vector<std::string> names{from};
      for (const auto &d : derived_) {
        if (d.first == from) names = d.second;
      }
      std::vector<std::string> fresh;
      for (const auto &n : names) {
        if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
        seen.push_back(n);
        fresh.push_back(n);
      }
      if (!fresh.empty()) out.push_back(fresh);
    }
    return out;
  }

  // The parameters of a view after self, as the desk's class defines it (learn()).
  py::list parameters(py::handle, const std::string &view) const {
    if (!params_.contains(view.c_str())) throw py::type_error(view + " is not a view of " + dispatcher_ + "'s class.");
    return params_[view.c_str()];
  }

  std::string dispatcher_, show_list_, doc_;
  std::vector<Arg> args_;
  std::vector<Show> shows_;
  std::vector<Either> either_;
  Members show_keys_, features_;
  std::vector<std::pair<std::string, std::vector<std::string>>> derived_;
  mutable py::object signature_;
  mutable py::dict params_;
};

// Binds _arguments(), the table's declarations, on the class. A desk whose operations take their
// arguments themselves (DataAPI) declares the choices they take this way too, in a table without
// show keys, so that its panels offer what it declares; its operations check a value with
// Table::check.
inline Table &def_arguments(ClassBuilder &cls, std::shared_ptr<Table> table) {
  cls.def("_arguments", [table](py::object self) { return table->declared(self); },
          "The desk's declared arguments: name, default, kind and the show keys it applies to.");
  return *table;
}

// Binds the table's dispatcher on the class: a method of the table's signature that binds the
// call, runs `settle(self, request, table)` (the desk's own refusals, then its defaults and derived
// values, around table.validate), and calls the view. Also binds _arguments(), the declarations.
template <class Settle>
Table &def_dispatcher(ClassBuilder &cls, std::shared_ptr<Table> table, Settle settle) {
  std::string doc = table->summary();
  cls.def(
      table->dispatcher().c_str(),
      [table, settle](py::object self, py::args call, py::kwargs kw) {
        table->refuse_unknown(self, call, kw);
        py::dict request = table->bind(call, kw);
        settle(self, request, *table);
        return table->call(self, request);
      },
      text_params{table->params_text()}, doc.c_str());
  return def_arguments(cls, std::move(table));
}

// Finishes the class, lets the dispatcher's table read its views' signatures, and wraps the
// public entry operations with safe_execute.
inline py::object seal(ClassBuilder &cls, Table &table, std::initializer_list<const char *> wrapped) {
  py::object out = cls.finish();
  table.learn(out);
  for (const char *name : wrapped) out.attr(name) = G("safe_execute")(out.attr(name));
  // The wrapped dispatcher is a Python function, whose help can say what every show key reads.
  out.attr(table.dispatcher().c_str()).attr("__doc__") = table.describe();
  return out;
}

// ---------------------------------------------------------------- helpers every desk shares

using quib::none;

// Whether the desk's task type is `task` ("regression", "classification").
inline bool is_task(py::handle self, const char *task) { return str_eq(self.attr("task_type"), task); }

// ---------------------------------------------------------------- the cache rule

// Whether the cache rule makes self.<obj_attr> again for `params`: none is held, or the parameters
// kept beside it differ from them.
inline bool stale(py::handle self, const char *obj_attr, const char *params_attr, const py::dict &params) {
  if (!py::hasattr(self, obj_attr) || py::object(self.attr(obj_attr)).is_none()) return true;
  return py::hasattr(self, params_attr) && py::object(self.attr(params_attr)).not_equal(params);
}

// The cache rule. self.<obj_attr> is what build() made from `params`, kept beside them in
// self.<params_attr>; it is made again when none is held or the parameters changed. Object and
// parameters are stored together, and only once build has returned: a build that fails leaves
// the previous pair (or none) in place, and the next request tries again instead of reusing an
// object that was never finished, or the previous object under the new parameters. Returns the
// held object.
// `expired` makes it again whatever its parameters: it was made from state the desk holds besides
// them, which has changed since.
template <class Build>
py::object kept(py::handle self, const char *obj_attr, const char *params_attr, py::dict params, Build &&build,
                bool expired = false) {
  if (!expired && !stale(self, obj_attr, params_attr, params)) return self.attr(obj_attr);
  py::object made = build();
  self.attr(obj_attr) = made;
  self.attr(params_attr) = params;
  return made;
}

// The cache rule for an object of one kind whose parameters are not its constructor's arguments:
// build() makes and fits it; it is held in self.<kind>_obj beside self.<kind>_params.
template <class Build>
py::object cached(py::handle self, const std::string &kind, py::dict params, Build &&build) {
  const std::string obj_attr = kind + "_obj", params_attr = kind + "_params";
  return kept(self, obj_attr.c_str(), params_attr.c_str(), params, std::forward<Build>(build));
}

// The desk's cached object of one kind ("accuracy", "overfit" ...): self.<kind>_obj, built from
// the parameters kept in self.<kind>_params, as cls(**params) fitted with fit(**fit_data), under
// the cache rule above. Returns the held object.
inline py::object fitted(py::handle self, const std::string &kind, py::handle cls, py::handle fit_data,
                         py::dict params) {
  return cached(self, kind, params, [&] {
    py::object made = cls(**params);
    made.attr("fit")(**py::reinterpret_borrow<py::dict>(fit_data));
    return made;
  });
}

// A parameter dictionary with its keys in the given order.
inline py::dict params_of(std::initializer_list<std::pair<const char *, py::object>> items) {
  py::dict out;
  for (const auto &item : items) out[item.first] = item.second;
  return out;
}

// The cache rule for an object the desk keeps but never reuses (a diagnoser fitted for the latest
// request only): built anew on every call, and stored only once built, so a build that fails keeps
// the previous object.
template <class Build>
py::object renewed(py::handle self, const char *obj_attr, Build &&build) {
  py::object made = build();
  self.attr(obj_attr) = made;
  return made;
}

// The cache rule for an output made anew on every request from a set-up that is kept (a fairness
// view's registration of its pairs): setup() runs when the output is stale for `params` (above),
// then build() makes the output, stored on every call; the parameters are stored beside it after a
// set-up, and only once build has returned, so a request that failed sets up again on its retry.
template <class Setup, class Build>
py::object renewed(py::handle self, const char *obj_attr, const char *params_attr, py::dict params, Setup &&setup,
                   Build &&build) {
  const bool due = stale(self, obj_attr, params_attr, params);
  if (due) setup();
  py::object made = renewed(self, obj_attr, std::forward<Build>(build));
  if (due) self.attr(params_attr) = params;
  return made;
}

// The cache rule for work done once on an object the desk holds (an interpreter prepared on its
// split): self.<flag> becomes true only after `work` returned, so work that failed is tried again by
// the next request instead of leaving a half-prepared object behind.
template <class Work>
void once(py::handle self, const char *flag, Work &&work) {
  if (py::bool_(self.attr(flag))) return;
  work();
  self.attr(flag) = true;
}

// ---------------------------------------------------------------- views several desks serve

// The robustness and resilience views take the same arguments on every desk that serves them
// (DiagnoseAPI with a diagnoser, CompareAPI with a comparator); their signatures are declared
// here once. `build` brings the cached object up to date and returns it (the cache rule above);
// the docs are the builder's and each view's, in the order of the functions.
struct ViewDocs {
  const char *build, *first, *second;
};

// _robustness(perturb_features, perturb_method, perturb_size, metric), robustness_perf(..., figsize)
// and robustness_perf_worst(..., alpha, figsize).
// Why the worst rows of a classifier score 0 on labels, told where a user reads about the views:
// the worst rows are the largest errors, and a classifier's largest errors are its misclassified
// rows, by definition of the test rather than by a fault.
inline const char *kWorstRowsOfRobustness =
    "The worst rows are the test rows with the largest error |y - prediction|, the prediction being\n"
    "the probability of class 1 for a metric of probabilities (AUC, LogLoss, Brier) and the predicted\n"
    "label otherwise. A classifier's worst rows are therefore its misclassified rows first: while\n"
    "alpha is no larger than its error rate at a perturbation size, ACC and F1 are 0 on them, and AUC\n"
    "is 0 as well (every positive among them is ranked below every negative).";
inline const char *kWorstRowsOfResilience =
    "With the worst-sample method a classifier's test rows are ranked by the error of its probability\n"
    "of class 1, so its worst rows are its misclassified rows first: while the ratio is no larger than\n"
    "the error rate, ACC and F1 are 0 on them, and AUC is 0 as well (every positive among them is\n"
    "ranked below every negative).";

template <class Build, class Perf, class Worst>
void def_robustness_views(ClassBuilder &cls, Build build, Perf perf, Worst perf_worst, const ViewDocs &doc) {
  auto a = py::arg("perturb_features"), b = py::arg("perturb_method"), c = py::arg("perturb_size"),
       d = py::arg("metric");
  const std::string worst = std::string(doc.second) + "\n\n" + kWorstRowsOfRobustness;
  cls.def("_robustness", build, a, b, c, d, doc.build)
      .def("robustness_perf", perf, a, b, c, d, py::arg("figsize"), doc.first)
      .def("robustness_perf_worst", perf_worst, a, b, c, d, py::arg("alpha"), py::arg("figsize"),
           py::doc(worst.c_str()));
}

// _resilience(immu_feature, resilience_method, metric), resilience_perf(..., figsize) and
// resilience_distance(..., alpha, n_clusters, psi_buckets, distance_metric, figsize).
template <class Build, class Perf, class Distance>
void def_resilience_views(ClassBuilder &cls, Build build, Perf perf, Distance distance, const ViewDocs &doc) {
  auto a = py::arg("immu_feature"), b = py::arg("resilience_method"), c = py::arg("metric");
  const std::string perf_doc = std::string(doc.first) + "\n\n" + kWorstRowsOfResilience;
  cls.def("_resilience", build, a, b, c, doc.build)
      .def("resilience_perf", perf, a, b, c, py::arg("figsize"), py::doc(perf_doc.c_str()))
      .def("resilience_distance", distance, a, b, c, py::arg("alpha"), py::arg("n_clusters"), py::arg("psi_buckets"),
           py::arg("distance_metric"), py::arg("figsize"), doc.second);
}

// The weak-spot and overfit views of every desk: a fitted region diagnoser's marginal view drawn
// (in original units when `scaler` is given), returned with its region table.
inline py::object region_view(py::handle diag, py::object scaler, py::object figsize);

// The settings of a region diagnoser as the desks build it from a request.
inline py::dict slicing_params(py::handle self, py::object slice_features, py::object method, py::object threshold,
                               py::object min_samples, py::object bins, py::object metric) {
  return params_of({{"estimator", self.attr("estimator")},
                    {"bins", bins},
                    {"threshold", threshold},
                    {"method", method},
                    {"min_samples", min_samples},
                    {"metric", metric},
                    {"slice_features", slice_features},
                    {"task_type", self.attr("task_type")}});
}

// ---------------------------------------------------------------- tables and results

// A named pandas series.
inline py::object series(py::handle values, py::handle name) {
  return G("pd").attr("Series")(values, "name"_a = name);
}

// Named series side by side, aligned by row position; each column keeps its own element type.
inline py::object side_by_side(py::list columns) { return G("pd").attr("concat")(columns, "axis"_a = 1); }
inline py::object side_by_side(py::object left, py::object right) { return side_by_side(listed(left, right)); }

// The feature or the pair of features a view draws: uni_feature alone, or the first two names of
// bi_features when given (one name is too few: a QuibError).
inline std::pair<py::object, py::object> feature_pair(py::object uni_feature, py::handle bi_features) {
  if (bi_features.is_none()) return {std::move(uni_feature), py::none()};
  if (py::len(bi_features) < 2) raise("QuibError", "bi_features should hold two feature names.");
  return {bi_features[py::int_(0)], bi_features[py::int_(1)]};
}

// What pipeline.get_data returns (features, target, sample weights), unpacked as the interpreter
// unpacks three values, with its messages.
inline py::tuple three_values(py::handle values) {
  py::tuple items = py::tuple(py::list(py::reinterpret_borrow<py::object>(values)));
  if (items.size() > 3) throw py::value_error("too many values to unpack (expected 3)");
  if (items.size() < 3) {
    throw py::value_error(py::str("not enough values to unpack (expected 3, got {})").format(items.size()).cast<std::string>());
  }
  return items;
}

// The features, target and sample weights of the training (or test) rows of the desk's pipeline.
inline py::tuple split_data(py::handle self, py::object use_test) {
  py::object pipeline = self.attr("pipeline");
  py::object rows = py::bool_(use_test) ? pipeline.attr("get_data")("test"_a = true)
                                        : pipeline.attr("get_data")("train"_a = true);
  return three_values(rows);
}

inline const char *kNoRows = "There is no row to choose with {}: the split holds none.";

// A position among `count` things (rows of a split, trees of a model), refused by the argument's
// name when it lies beyond them: an index error's own text would not say which argument was wrong,
// nor how many there are. `none` words the refusal when there is nothing to choose from.
inline void check_position(py::handle position, const char *name, size_t count, const char *none = kNoRows) {
  if (count == 0) quib::raise("QuibError", py::str(none).format(name));
  args::check(args::int_between(0, static_cast<long long>(count) - 1), position, name, true);
}

// The row of `rows` (a split's features) at `position`, refused by name as check_position says.
inline py::object row_at(py::handle rows, py::handle position, const char *name) {
  check_position(position, name, py::len(rows));
  return rows[position];
}

// The mapping to original units of `owner` (the desk, or its pipeline) when the caller asks for
// them, else None.
inline py::object scaler_of(py::handle owner, py::object original_scale) {
  return py::bool_(original_scale) ? py::object(owner.attr("transform_original")) : py::object(py::none());
}

// ---------------------------------------------------------------- categories as named

// A table's values of the feature `name` in original units (a category's code as the name the
// data set gives it), through `scaler` (scaler_of) when there is one and `name` is one of `features`;
// else as they are (a target, a prediction, model units asked for).
inline py::object in_original_units(py::object scaler, py::object features, py::object name, py::object values) {
  if (scaler.is_none() || !py::list(features).contains(name)) return values;
  py::object asked = G("np").attr("asarray")(values);
  return py::tuple(scaler(name, asked.attr("ravel")()))[0].attr("reshape")(asked.attr("shape"));
}

// The names of the desk's categorical features (`names` and `types` side by side), in their order.
inline py::list categorical_names(py::object names, py::object types) {
  py::list all_names(names), all_types(types), categorical;
  for (size_t j = 0; j < all_names.size() && j < all_types.size(); ++j) {
    if (str_eq(all_types[j], "categorical")) categorical.append(all_names[j]);
  }
  return categorical;
}

// The values of one sample, one per name of `row_names`, as a user reads them: the code of a
// categorical feature as its category's name whatever the scale (a code is no quantity to
// restate), any other value, and a missing one, as it is. `transform` is the pipeline's
// transform_original (none: nothing is named); `names` and `types` are the desk's features. An
// array of objects, one per name.
inline py::object named_categories(py::object transform, py::object names, py::object types, py::object row_names,
                                   py::object values) {
  py::object np = G("np");
  py::object out = np.attr("array")(values, "dtype"_a = "object");
  if (transform.is_none()) return out;
  py::list labels(row_names);
  py::list categorical = categorical_names(names, types);
  const size_t n = std::min(labels.size(), static_cast<size_t>(py::len(out)));
  for (size_t i = 0; i < n; ++i) {
    py::object v = out[py::int_(i)];
    const bool number = py::isinstance<py::float_>(v) || py::isinstance<py::int_>(v);
    if (!categorical.contains(labels[i]) || !number || !std::isfinite(v.cast<double>())) continue;
    py::object one = np.attr("array")(listed(v), "dtype"_a = "float");
    out[py::int_(i)] = py::tuple(transform(labels[i], one))[0][py::int_(0)];
  }
  return out;
}

// Refuses what is not a pipeline (None, a text, a data set, a bare estimator or a scikit-learn
// pipeline), naming the argument as the caller typed it: a desk reads the pipeline's data set,
// data and model as it is built. `model`: the desk needs the pipeline's estimator (the
// diagnostics also take a pipeline of predictions alone, whose estimator is None).
inline void check_pipeline(py::handle pipeline, const std::string &name, bool model = true) {
  const bool ok = !pipeline.is_none() && py::hasattr(pipeline, "dataset") && py::hasattr(pipeline, "estimator") &&
                  py::hasattr(pipeline, "get_data_dict") &&
                  (!model || !py::object(pipeline.attr("estimator")).is_none());
  if (ok) return;
  std::string type = py::str(py::type::of(pipeline).attr("__name__"));
  const bool vowel = !type.empty() && std::string("AEIOUaeiou").find(type[0]) != std::string::npos;
  py::object kind = py::str(pipeline.is_none() ? "None" : (vowel ? "an " : "a ") + type);
  quib::raise(G("QuibError"), py::str(messages::NOT_A_PIPELINE).attr("__mod__")(py::make_tuple(name, kind)));
}

// ---------------------------------------------------------------- configuration dictionaries
//
// A parameter table (model key -> {setting: entry}) and the settings a caller gives over it
// (model key -> {setting: value}), as the training and data-quality desks build their models.

// Fields: where the entry stands ("model_item['glm']"), the setting, what was given.
inline const char *kNotAnEntry =
    "{}[{!r}] must be a parameter entry [widget, range, label, default], as the configuration sheet's, not {!r}.";
// Fields: where the entries stand, what was given.
inline const char *kNotEntries = "{} must be a dictionary from setting name to its parameter entry, not {!r}.";

// The settings a table gives by default: model key -> {setting: its entry's default (the last of
// its four items)}, in new dictionaries. An entry of another form is refused by where it stands.
inline py::dict table_defaults(py::handle table, const std::string &argument) {
  py::dict out;
  for (auto item : py::reinterpret_borrow<py::dict>(table)) {
    std::string where = argument + "[" + py::repr(item.first).cast<std::string>() + "]";
    if (!py::isinstance<py::dict>(item.second)) quib::raise(G("QuibError"), py::str(kNotEntries).format(where, item.second));
    py::dict params;
    for (auto entry : py::reinterpret_borrow<py::dict>(item.second)) {
      const bool listed = py::isinstance<py::list>(entry.second) || py::isinstance<py::tuple>(entry.second);
      if (!listed || py::len(entry.second) != 4) {
        quib::raise(G("QuibError"), py::str(kNotAnEntry).format(where, entry.first, entry.second));
      }
      params[entry.first] = entry.second[py::int_(3)];
    }
    out[item.first] = params;
  }
  return out;
}

// Fields: the table's argument, the model key, the keys the table holds.
inline const char *kNoTableEntry =
    "{} holds no parameters of {!r}: it needs an entry for every model to build, and holds {}.";

// Refuses, before any model is built, a model key that the table holds no entry of: the lookup's
// KeyError would name neither the table nor what it lacks.
inline void check_table_entries(py::handle table, py::handle keys, const char *argument) {
  py::dict entries = py::reinterpret_borrow<py::dict>(table);
  for (py::handle key : keys) {
    if (entries.contains(key)) continue;
    py::list held(entries.attr("keys")());
    py::object shown = held.size() == 0 ? py::object(py::str("none"))
                                        : py::str(", ").attr("join")(builtins("map")(builtins("repr"), held));
    quib::raise(G("QuibError"), py::str(kNoTableEntry).format(argument, key, shown));
  }
}

// Fields: where the settings stand ("param_dict['if']"), what was given.
inline const char *kNotSettings = "{} must be a dictionary from setting name to its value, not {!r}.";

// Refuses a setting that the model's class does not take (no argument of its constructor by that
// name) before the class is called with it, whose TypeError would name neither the argument nor
// the settings there are. `argument` names where the settings were given ("param_dict['glm']");
// `cls` None checks only that they are a dictionary.
inline void check_model_settings(py::handle settings, py::handle cls, const std::string &argument) {
  if (!py::isinstance<py::dict>(settings)) quib::raise(G("QuibError"), py::str(kNotSettings).format(argument, settings));
  if (cls.is_none()) return;  // no model of that key is built
  py::object parameters = py::module_::import("inspect").attr("signature")(cls).attr("parameters");
  py::list taken;
  for (py::handle parameter : parameters.attr("values")()) {
    if (quib::str_eq(parameter.attr("kind").attr("name"), "VAR_KEYWORD")) return;  // takes any name
    taken.append(parameter.attr("name"));
  }
  for (py::handle name : settings) args::check(args::one_of(taken), name, argument + " setting", true);
}

// What a view returns: its figure (None for a table alone) and its table (a frame, or a
// dictionary of frames).
inline py::object result(py::object figure, py::object data) {
  return G("TestResult")("figure"_a = figure, "data"_a = data);
}

inline py::object region_view(py::handle diag, py::object scaler, py::object figsize) {
  py::object marginal = diag.attr("get_marginal")();
  py::object figure = diag.attr("plot_marginal")(marginal, "scaler"_a = scaler, "figsize"_a = figsize);
  py::object table = diag.attr("get_result")().attr("value")["data"];
  return result(figure, table);
}

// Columns joined into one array first, so that the frame's columns share one element type.
inline py::object column_frame(std::initializer_list<py::object> columns, py::list names) {
  py::object np = G("np");
  py::list blocks;
  for (const auto &c : columns) blocks.append(np.attr("asarray")(c).attr("reshape")(-1, 1));
  return G("pd").attr("DataFrame")(np.attr("hstack")(blocks), "columns"_a = names);
}

// Curves drawn by a renderer ("x" and "y": one entry per curve) as one table: a single curve
// gives two columns; several are stacked with their position in a "Group" column, rows numbered
// from 0.
inline py::object stacked_curves(py::handle curves, py::object first, py::object height) {
  py::list xs(curves["x"]);
  py::list ys(curves["y"]);
  if (xs.size() == 1) return column_frame({xs[0], ys[0]}, listed(first, height));
  py::object np = G("np");
  py::list names = listed(first, height, "Group");
  py::list frames;
  for (size_t i = 0; i < xs.size(); ++i) {
    py::object group = np.attr("full")(py::len(xs[i]), py::int_(i));
    frames.append(column_frame({xs[i], ys[i], group}, names));
  }
  if (frames.empty()) return G("pd").attr("DataFrame")("columns"_a = names);
  return G("pd").attr("concat")(frames).attr("reset_index")("drop"_a = true);
}

}  // namespace quib::desk
