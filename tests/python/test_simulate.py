"""vantrel16.simulate() as a script's own tests use it: virtual boards in place of the real ones,
inputs wired back to outputs, for as long as the with block lasts."""

import pytest

import vantrel16


def test_a_script_switches_and_reads_simulated_boards():
    with vantrel16.simulate(2) as simulated:
        assert [b.id for b in simulated] == [b.id for b in vantrel16.boards()] == ["SIM0001", "SIM0002"]
        assert [(b.serial, b.port, b.product, b.vid, b.pid) for b in simulated] == [
            ("SIM0001", "", "Vantrel 16", "0838", "0538"),
            ("SIM0002", "", "Vantrel 16", "0838", "0538"),
        ]
        with vantrel16.open("SIM0002") as board:
            board.on(5)
            board.set({1: True, 16: True})
            assert board.status() == vantrel16.State(outputs_mask=0x8011, inputs_mask=0x8011)
            board.write(0x0002)
            assert board.status().inputs == tuple(k == 2 for k in range(1, 17))
        with vantrel16.open("SIM0001") as other:
            assert other.status().outputs_mask == 0
    assert "SIM0001" not in [b.id for b in vantrel16.boards()]  # the real devices again


def test_a_board_left_open_sees_its_simulated_board_go():
    with vantrel16.simulate(1):
        board = vantrel16.open()
        board.on(1)
    with pytest.raises(vantrel16.BoardError, match="went away"):
        board.status()
    with pytest.raises(vantrel16.BoardError, match="writing to the board failed"):
        board.on(1)
    board.close()


def test_an_inner_simulation_stands_in_for_the_outer_one_while_it_lasts():
    with vantrel16.simulate(1):
        with vantrel16.simulate(0):
            with pytest.raises(vantrel16.NotFound, match="^no board found$"):
                vantrel16.open()
        assert [b.id for b in vantrel16.boards()] == ["SIM0001"]


@pytest.mark.parametrize("n, error", [(-1, ValueError), (65, ValueError), (1.5, TypeError)])
def test_simulate_takes_0_to_64_boards(n, error):
    with pytest.raises(error):
        vantrel16.simulate(n)
