"""cmake --install puts the package where Debian's python3 looks for it, and it imports there."""

import os
import subprocess
import sys

import pytest


def searched_dist_packages(prefix):
    """The dist-packages folder under `prefix` that this python3 searches."""
    path = subprocess.run([sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
                          capture_output=True, text=True, check=True, env={}).stdout.split()
    found = [p for p in path if p.startswith(prefix + "/lib/") and p.endswith("/dist-packages")]
    assert len(found) == 1, path
    return found[0]


@pytest.mark.parametrize("prefix", ["/usr", "/usr/local"])
def test_the_installed_package_imports_where_python3_looks(tmp_path, prefix):
    build = os.environ["VANTREL_BUILD_DIR"]
    # cmake without the sanitizer runtime that a sanitized build preloads for the module: it needs
    # none, and under the thread sanitizer's it hung now and then.
    plain = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", prefix, "--strip"],
                   check=True, capture_output=True, env=dict(plain, DESTDIR=str(tmp_path)))
    staged = str(tmp_path) + searched_dist_packages(prefix)
    loaded = subprocess.run(
        [sys.executable, "-c", "import vantrel16, vantrel16._core as c; print(vantrel16.__file__, c.__file__)"],
        capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=staged))
    assert loaded.returncode == 0, loaded.stderr
    assert all(file.startswith(staged + "/vantrel16/") for file in loaded.stdout.split())
    assert sorted(os.listdir(staged + "/vantrel16")) == sorted(
        ["__init__.py", "__init__.pyi", "py.typed", os.path.basename(loaded.stdout.split()[1])])
