"""The association matrix as the integrity check shows it: a shaded table that draws without any
library warning, whatever columns have no measure."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quib.data.soundnessaudit.soundnessaudit import DataIntegrityCheck
from tests.reference import eda as ref


@pytest.mark.parametrize("unmeasured", [
    {"notes": ("text", ["a", "b", "c", "d", "e", "f"])},                 # typed neither numerical nor categorical
    {"grade": ("categorical", [None] * 6)},                               # a category column without any value
    {"grade": ("categorical", pd.Series([pd.NA] * 6, dtype="string[pyarrow]")),
     "notes": ("text", ["a"] * 6)},
])
def test_the_shaded_association_table_draws_without_a_library_warning(unmeasured):
    frame = pd.DataFrame({"tenure": [1.0, 5.0, 2.0, 8.0, 3.0, 9.0], "plan": ["x", "y", "x", "y", "x", None],
                          "spend": [4.0, 1.0, 3.0, 2.0, 6.0, 5.0]})
    meta = {"tenure": "numerical", "plan": "categorical", "spend": "numerical"}
    for name, (kind, values) in unmeasured.items():
        frame[name] = values
        meta[name] = kind
    styled = DataIntegrityCheck(frame, meta).highly_correlated_features()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        html = styled.to_html()
    matrix = styled.data
    np.testing.assert_allclose(matrix.to_numpy(), ref.pandas_mixed_association(frame, meta).to_numpy(), atol=1e-12)
    # the measured columns are shaded, the cells of a column without a measure left plain
    cells = styled._compute().ctx
    shaded = {matrix.columns[j] for (_, j), style in cells.items() if any(p == "background-color" for p, _ in style)}
    assert shaded == {"tenure", "plan", "spend"}
    assert "{:.2f}".format(matrix.loc["tenure", "spend"]) in html
