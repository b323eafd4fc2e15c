"""The README's first example runs as it is written."""
import os
import re

import pandas as pd

README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")


def test_the_readme_first_example_runs(capsys):
    blocks = re.findall(r"^```python\n(.*?)^```$", open(README, encoding="utf-8").read(), re.S | re.M)
    assert len(blocks) == 1
    namespace = {}
    exec(compile(blocks[0], "README.md", "exec"), namespace)
    result = namespace["result"]
    assert result.msg is None
    assert isinstance(result.data, pd.DataFrame)
    assert list(result.data.index) == ["Train", "Test", "Gap"] and list(result.data.columns) == ["MSE", "MAE", "R2"]
    # run as a script, the view prints its table once (in a notebook it shows it once)
    out = capsys.readouterr().out
    assert out.count("MSE") == 1 and out.count("Gap") == 1
