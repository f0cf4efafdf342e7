"""The project's sources as git tracks them, copied into a tree of their own without .git, as a
source tarball would hold them."""
import subprocess
from pathlib import Path


def copy_tracked(source, tree):
    listed = subprocess.run(["git", "ls-files", "-z"], cwd=source, check=True, capture_output=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        (Path(tree) / name).parent.mkdir(parents=True, exist_ok=True)
        (Path(tree) / name).write_bytes((Path(source) / name).read_bytes())
