"""TagsInput: its synchronised traits, their defaults, the validation of the value and its
registration with ipywidgets."""
import pytest
from traitlets import TraitError

from quib.dashboard.widgets import TagsInput, TagsInputBase

BLANK = "The value of a TagsInput widget cannot contain blank strings"


def test_defaults_names_and_registration():
    from ipywidgets.widgets.widget import _registry

    tags = TagsInput()
    assert (tags.value, tags.allowed_tags, tags.allow_duplicates, tags.tag_style, tags.placeholder) == (
        [], [], True, "", "\u200b")
    assert (tags._model_name, tags._view_name) == ("TagsInputModel", "TagsInputView")
    assert TagsInputBase()._model_name == "TagsInputBaseModel" and TagsInputBase()._view_name is None
    assert {"value", "placeholder", "allowed_tags", "allow_duplicates", "tag_style"} <= set(tags.keys)
    assert TagsInput.__doc__.strip() == "List of string tags"
    registered = _registry.get(tags._model_module, tags._model_module_version, "TagsInputModel",
                                          tags._view_module, tags._view_module_version, "TagsInputView")
    assert registered is TagsInput


@pytest.mark.parametrize("allowed, value, refusal", [
    ([], ["  ", "x"], None),                      # a tag of spaces is not blank
    (["a", "b"], [], None),                       # an empty list always passes
    ([], ["x", ""], BLANK),
    (["a", "b"], ["c", ""], BLANK),               # the blank test covers the whole list first
    (["a", "b"], ["a", "c"], "Tag value c is not allowed, allowed tags are ['a', 'b']"),
])
def test_value_validation(allowed, value, refusal):
    tags = TagsInput(allowed_tags=allowed, value=["a"] if allowed else [])
    before = list(tags.value)
    if refusal is None:
        tags.value = value
        assert tags.value == value
        return
    with pytest.raises(TraitError) as caught:
        tags.value = value
    assert str(caught.value) == refusal and tags.value == before


def test_trait_types_refuse_before_the_validator():
    tags = TagsInput(allow_duplicates=False)
    tags.value = ["x", "x"]  # duplicates are the front end's business
    with pytest.raises(TraitError):
        tags.value = ["x", 3]
    tags.tag_style = "DANGER"
    tags.tag_style = "Info"
    with pytest.raises(TraitError):
        tags.tag_style = "loud"
    base = TagsInputBase(value=["x", 3])  # the base takes tags of any kind
    assert base.value == ["x", 3]
