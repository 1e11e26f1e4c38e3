"""Order of the cases when they run side by side (pytest-xdist, see
scripts/test.sh): the long ones first, so that none of them starts last while
the other workers have nothing left to do; and the cases with big replies
(marker big) in one xdist group, one at a time, so that the machine's memory
holds however many workers there are (with --dist loadgroup). Run alone or
without xdist, the cases are the same and run the same way."""

import pytest

LONG = ("big", "slow", "long")


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    for item in items:
        if item.get_closest_marker("big"):
            item.add_marker(pytest.mark.xdist_group("big"))
    # A stable sort: every worker collects the same order, as xdist requires.
    items.sort(key=lambda item: not any(item.get_closest_marker(name) for name in LONG))
