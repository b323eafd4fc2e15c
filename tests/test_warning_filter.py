"""The test configuration's rule on warnings: one attributed to the package's own lines fails the
test unless it is the package's own notice; the same warning from another module's lines does not."""
import warnings

import pytest

from quib.exceptions import QuibNotice


def raised_at(module, category, text="invalid value encountered in divide"):
    warnings.warn_explicit(text, category, module.replace(".", "/") + ".py", 1, module=module)


@pytest.mark.parametrize("module", ["quib", "quib.metrics", "quib.data.eda.common"])
@pytest.mark.parametrize("category", [RuntimeWarning, FutureWarning, DeprecationWarning, UserWarning])
def test_a_library_warning_from_the_packages_lines_fails(module, category):
    with pytest.raises(category):
        raised_at(module, category)


@pytest.mark.parametrize("module, category", [
    ("quib.utils", QuibNotice),                      # the package's own notice
    ("quibble", RuntimeWarning),                     # a module whose name only starts alike
    ("tests.test_accuracy", RuntimeWarning),         # a test's own line
    ("statsmodels.nonparametric.smoothers_lowess", RuntimeWarning),
])
def test_other_warnings_are_shown_not_raised(module, category):
    with warnings.catch_warnings(record=True) as seen:
        # catch_warnings(record=True) keeps the filters in force, only recording what they show
        raised_at(module, category)
    assert [w.category for w in seen] == [category]
