"""Order of the cases when they run side by side (pytest-xdist, see
scripts/test.sh): the long ones first, so that none of them starts last while
the other workers have nothing left to do (and those on the machine's own
/tmp, which may wait for its lock while others run); and the cases with big replies
(marker big) in BIG_AT_ONCE xdist groups, so that at most that many run at
once and the machine's memory holds however many workers there are (with
--dist loadgroup). Run alone or without xdist, the cases are the same and run
the same way."""

import pytest

FIRST = ("big", "slow", "long", "on_the_machine")
# A case with a big reply takes up to about 1.5 GB (the installer's peak, the
# catalog, the reply's files): two at a time stay within 3 GB.
BIG_AT_ONCE = 2


@pytest.hookimpl(tryfirst=True)
def pytest_collection_modifyitems(items):
    # A stable sort: every worker collects the same order, as xdist requires.
    items.sort(key=lambda item: not any(item.get_closest_marker(name) for name in FIRST))
    # Each big case to the group with the least work so far, the slow ones
    # first (counted as ten others: minutes against seconds).
    load = [0] * BIG_AT_ONCE
    for item in items:
        if item.get_closest_marker("big"):
            group = load.index(min(load))
            load[group] += 10 if item.get_closest_marker("slow") else 1
            item.add_marker(pytest.mark.xdist_group(f"big{group}"))
