"""Every argument a desk declares is refused, when it is bad, with its kind's one message.

The desks publish their declarations (``_arguments()``: name, default, kind, the show keys it
applies to); this test draws bad values for each kind and writes the message it expects from its
own table of texts, so a desk that checks an argument some other way, or a kind whose words
drift, fails here.
"""

import math

import pytest

from quib.config.knobsheet import od_param_items
from quib.models import GLMClassifier
from quib.workflow.hygienedesk import DataQualityAPI
from quib.workflow.insightdesk import InterpretAPI
from quib.workflow.paritydesk.paritydesk import FairnessAPI
from quib.workflow.pipeline import ModelPipeline
from quib.workflow.probedesk import DiagnoseAPI
from quib.workflow.recorddesk import DataAPI
from quib.workflow.reasondesk import ExplainAPI
from quib.workflow.sliceprobedesk import SegmentedDiagnoseAPI
from quib.workflow.versusdesk import CompareAPI
from quib.workflow.paritydesk.parityaltdesk import FairnessAPI_solas
from quib.workflow.paritydesk.parityversusdesk import FairnessCompareAPI


def _choices(members):
    return ", ".join(repr(m) for m in members)


# kind -> (bad values, the message for one of them)
KINDS = {
    "positive_int": ([0, -2, 2.5, True, "3"], lambda n, v, d: "%s must be a positive integer, not %r." % (n, v)),
    "int_at_least": ([-1, 1.5, True], lambda n, v, d: "%s must be an integer of at least %d, not %r." % (n, d["least"], v)),
    "positive_real": ([0, -1.5, math.nan, math.inf, "1", True], lambda n, v, d: "%s must be a positive number, not %r." % (n, v)),
    "finite_real": ([math.inf, math.nan, "1.1", False], lambda n, v, d: "%s must be a finite real number, not %r." % (n, v)),
    "at_least_zero": ([-1, math.inf, math.nan, "1", True],
                      lambda n, v, d: "%s must be a finite number of at least 0, not %r." % (n, v)),
    "fraction": ([0, 1.5, -0.1, True, "0.1"],
                 lambda n, v, d: "%s must be a number greater than 0 and at most 1, not %r." % (n, v)),
    "flag": ([1, "yes"], lambda n, v, d: "%s must be True or False, not %r." % (n, v)),
    "size": ([(0, 6), [8, 6], (8,), "8x6", (1e6, 1e6)],
             lambda n, v, d: "%s must be a tuple of two positive numbers (width, height) of at most 100 inches, not %r."
             % (n, v)),
    "one_of": (["no such value", 12345],
               lambda n, v, d: "Invalid %s: %r. Choose one of %s." % (n, v, _choices(d["members"]))),
}


def _names_cases(name, d):
    members = _choices(d["members"])
    return [("no such feature", "%s must be a list of names among %s, not 'no such feature'." % (name, members)),
            (["no such feature"], "Invalid item of %s: 'no such feature'. Choose among %s." % (name, members))]


def _cases(d):
    name = d["name"]
    if d["kind"] == "names":
        cases = _names_cases(name, d)
    else:
        bad, message = KINDS[d["kind"]]
        cases = [(v, message(name, v, d)) for v in bad]
    if d["required"]:
        cases.append((None, "%s is required." % name))
    return cases


def _valid(d):
    kind = d["kind"]
    if kind == "one_of":
        return next(m for m in d["members"] if m != "None")
    if kind == "names":
        return [d["members"][0]]
    return {"positive_int": 1, "int_at_least": d["least"], "at_least_zero": 0.5,
            "positive_real": 1.0, "finite_real": 1.5,
            "fraction": 0.5, "flag": False, "size": (6, 4)}[kind]


def _apis(pipeline, other):
    interpretable = ModelPipeline(pipeline.dataset, GLMClassifier(), name="glm").fit()
    return {
        "model_diagnose": (DiagnoseAPI(pipeline), "accuracy_table"),
        "model_compare": (CompareAPI([pipeline, other]), "accuracy_plot"),
        "segmented_diagnose": (SegmentedDiagnoseAPI(pipeline), "segment_table"),
        "model_explain": (ExplainAPI(pipeline), "pfi"),
        "model_interpret": (InterpretAPI(interpretable), "global_fi"),
        "model_fairness": (FairnessAPI(pipeline), "metrics"),
        "model_fairness:solas": (FairnessAPI_solas(pipeline), "metrics"),
        "compare_fairness": (FairnessCompareAPI({"first": pipeline, "other": other}), "metrics"),
        "data_quality": (DataQualityAPI(DataAPI(pipeline.dataset), od_param_items), "integrity_single_column_check"),
    }


def _offered(api, dispatcher):
    import quib.config as config

    if dispatcher == "model_interpret":
        return config.INTERPRET_SUPPORT[api.model_name]
    if dispatcher == "model_fairness:solas":  # the solas-ai desk's own pair of show keys
        return ["metrics", "segmented"]
    if dispatcher == "data_quality":
        return config.SOUNDNESSAUDIT_LIST + config.OUTLIER_DETECTION_LIST + config.DRIFT_LIST
    lists = {"model_diagnose": "DIAGNOSE_LIST", "model_compare": "COMPARE_LIST",
             "segmented_diagnose": "SEGMENTED_DIAGNOSE_LIST", "model_explain": "EXPLAIN_LIST",
             "model_fairness": "FAIRNESS_LIST", "compare_fairness": "FAIRNESS_COMPARE_LIST"}
    return getattr(config, lists[dispatcher])


@pytest.fixture(scope="module")
def apis(cls_pipeline):
    from sklearn.linear_model import LogisticRegression

    other = ModelPipeline(cls_pipeline.dataset, LogisticRegression(C=0.1, max_iter=1000), name="other").fit()
    return _apis(cls_pipeline, other)


# A desk whose dispatcher shares its name with another's is listed as "name:desk".
DISPATCHERS = ["model_diagnose", "model_compare", "segmented_diagnose", "model_explain", "model_interpret",
               "model_fairness", "model_fairness:solas", "compare_fairness", "data_quality"]


def _name(dispatcher):
    return dispatcher.split(":")[0]


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_every_declared_argument_is_refused_with_its_kinds_message(apis, dispatcher):
    api, base_show = apis[dispatcher]
    declared = api._arguments()
    assert declared, "the desk declares its arguments"
    run = getattr(api, _name(dispatcher))
    checked = 0
    offered = _offered(api, dispatcher)
    for d in declared:
        shows = [s for s in (d["shows"] or [base_show]) if s in offered]
        if not shows:  # a view this model does not offer
            continue
        show = shows[0]
        # the other arguments that this show requires, given valid values
        others = {o["name"]: _valid(o) for o in declared
                  if o["required"] and o["name"] != d["name"] and o["shows"] and show in o["shows"]}
        for bad, message in _cases(d):
            result = run(show=show, **dict(others, **{d["name"]: bad}))
            assert result.msg == message, (dispatcher, d["name"], show, bad)
            checked += 1
    assert checked >= len(declared)


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_the_signature_is_the_declaration(apis, dispatcher):
    import inspect

    api, _ = apis[dispatcher]
    params = list(inspect.signature(getattr(type(api), _name(dispatcher))).parameters.values())[1:]
    assert params[0].name == "show" and params[0].default is None
    defaults = {p.name: p.default for p in params}
    for d in api._arguments():
        assert defaults[d["name"]] == d["default"]


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_calls_bind_as_python_binds_them(apis, dispatcher):
    """A keyword the dispatcher does not take said only "got an unexpected keyword argument", naming
    neither the request nor what it takes: it names the desk, the dispatcher and the show key as the
    call gave it (by place or by name), then the arguments that show key's view reads, as its help
    lists them, or every argument where the show key is none of the desk's."""
    import inspect
    import re

    api, base_show = apis[dispatcher]
    name = _name(dispatcher)
    run = getattr(api, name)
    call = "%s.%s" % (type(api).__name__, name)
    reads = re.search(r"^\s+%s: (.*)$" % base_show, run.__doc__, flags=re.M).group(1)
    taken = ", ".join(re.findall(r"(\w+)=", reads)) or "no argument"
    every = ", ".join(list(inspect.signature(getattr(type(api), name)).parameters)[1:])
    for args, kwargs, words in (
            ((base_show,), {}, "%s(show=%r)" % (call, base_show) + " got an unexpected keyword argument "
                                "'no_such_argument'; it takes %s." % taken),
            ((), {"show": base_show}, "%s(show=%r)" % (call, base_show) + " got an unexpected keyword "
                                       "argument 'no_such_argument'; it takes %s." % taken),
            (("no such view",), {}, "%s(show='no such view') got an unexpected keyword argument "
                                    "'no_such_argument'; it takes %s." % (call, every)),
            ((), {}, "%s() got an unexpected keyword argument 'no_such_argument'; it takes %s." % (call, every))):
        assert run(*args, no_such_argument=1, **kwargs).msg == words
    assert "multiple values for argument 'show'" in run(base_show, show=base_show).msg


def test_a_desks_own_operations_refuse_a_keyword_in_the_same_form(cls_pipeline):
    """The data desk's chart operation names its request by its show key, given by place or by
    name; the training desk's operations, which show no result of their own, raise it."""
    from quib.workflow.fitdesk import ModelAPI

    takes = "it takes show, uni_feature, bi_features, multi_features, multi_type, figsize."
    data = DataAPI(cls_pipeline.dataset)
    for call in (lambda: data.eda("bivariate", bi_feature=["a", "b"]),
                 lambda: data.eda(show="bivariate", bi_feature=["a", "b"])):
        assert call().msg == "DataAPI.eda(show='bivariate') got an unexpected keyword argument 'bi_feature'; " + takes
    assert data.eda(bi_feature=["a", "b"]).msg == "DataAPI.eda() got an unexpected keyword argument 'bi_feature'; " + takes
    training = ModelAPI(cls_pipeline.dataset, ["glm"])
    with pytest.raises(TypeError, match=r"^ModelAPI\.singlerun\(\) got an unexpected keyword argument 'nme'; it "
                                        r"takes pipeline, name\.$"):
        training.singlerun(training.model_dict["glm"], nme="mine")


@pytest.mark.parametrize("dispatcher", DISPATCHERS)
def test_help_lists_every_show_key_with_the_arguments_its_view_reads(apis, dispatcher):
    import inspect
    import re

    import quib.config as config

    api, _ = apis[dispatcher]
    method = getattr(type(api), _name(dispatcher))
    params = set(inspect.signature(method).parameters)
    keys = config.INTERPRET_LIST if dispatcher == "model_interpret" else _offered(api, dispatcher)
    lines = dict(re.findall(r"^\s+(\w+): (.*)$", method.__doc__, flags=re.M))
    assert set(keys) <= set(lines)
    for key in keys:
        named = re.findall(r"(\w+)=", lines[key])
        assert set(named) <= params, (key, named)
    # the view of frailzone reads slice_method under its own name, method
    if dispatcher == "model_diagnose":
        assert "slice_method='histogram'" in lines["frailzone"] and "use_test=False" in lines["frailzone"]
        assert lines["accuracy_table"] == "no argument"
