"""What the tests read of the admin's builds, which run in a cached Debian 12
root brought up to the archive's current Debian 12 first
(scripts/build-root.sh): the root's folder as the command names it, the build
packages' versions a manifest names, and the versions the root's apt offers."""

import re
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]
NAMES = [line for line in (CHECKOUT / "cmake" / "build-packages.list").read_text().splitlines()
         if line and not line.startswith("#")]
# The command whose output `candidates` reads, run inside the root.
POLICY = ["apt-cache", "policy", *NAMES]
_ROOT_LINE = re.compile(r"the build runs in the Debian 12 root cached in (\S+)\.$", re.M)


def cached_root(cache="/var/cache/trovandel-build"):
    """The root the admin's command keeps in cache (its default), whether made or not."""
    recipe = re.search(r"^BUILD_ROOT_RECIPE=(\d+)$", (CHECKOUT / "scripts" / "build-root.sh").read_text(), re.M)
    return Path(cache) / f"bookworm-amd64-r{recipe.group(1)}"


def root_is_made(root):
    """The stamp the admin's command writes once a root is complete."""
    return (Path(root) / ".trovandel-build-root").exists()


def root_of(output):
    """The root's folder, as the admin's command names it in its output."""
    found = _ROOT_LINE.search(output)
    assert found, output[-3000:]
    return found.group(1)


def built_with(manifest):
    """{package: version} of the build packages a manifest names (not the curl source)."""
    pairs = (item.split(" ", 1) for item in manifest["build_packages"].split(", "))
    return {name: version for name, version in pairs if name in NAMES}


def candidates(policy):
    """{package: candidate version} from the output of POLICY."""
    found = dict(re.findall(r"^(\S+):\n(?:  .*\n)*?  Candidate: (\S+)$", policy, re.M))
    return {name: found.get(name) for name in NAMES}
