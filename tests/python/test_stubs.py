"""The type stubs describe the module as it is, and accept scripts as they are written."""

import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).parent


def run_mypy(tool, *arguments, cwd):
    # In a folder of the test's own: mypy leaves its cache where it runs.
    result = subprocess.run([sys.executable, "-m", tool, *arguments], capture_output=True, text=True, cwd=cwd)
    return result.returncode, result.stdout + result.stderr


def test_the_stubs_match_the_module(tmp_path):
    status, said = run_mypy("mypy.stubtest", "--allowlist", str(HERE / "stubtest_allowlist.txt"), "vantrel16",
                            cwd=tmp_path)
    assert status == 0, said


def test_the_stubs_accept_a_script_as_people_write_it(tmp_path):
    status, said = run_mypy("mypy", "--strict", "--no-incremental", str(HERE / "typed_usage.py"), cwd=tmp_path)
    assert status == 0, said
