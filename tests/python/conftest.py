import pytest

from helpers import Rig


@pytest.fixture
def rig():
    """Scriptable virtual devices in place of the real ones; ids name the host bench7."""
    with Rig(host="bench7") as devices:
        yield devices
