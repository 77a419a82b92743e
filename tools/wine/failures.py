"""How a run under Wine fails, by whose fault: the kinds the one judge
(WineSession.judge) raises, and the emulated path's loss."""


class WineFailed(AssertionError):
    """Wine itself failed, or a run hung: a prefix or server that will not
    start, Wine's own program failing, Wine failing to start a process, a
    sign of loss where nothing is emulated, a run that did not end (a test
    failure)."""


class SetUpFault(WineFailed):
    """The harness's own set-up is at fault: a loader error in a run's
    output. Never made again, on any path."""

    def __init__(self, what, line):
        super().__init__(f"{what}: a fault of the harness's own set-up, not of the program: {line}")


class RunsLost(WineFailed):
    """A step was lost emulation.ATTEMPTS times, or the session lost more
    runs than emulation.LOST_BUDGET (a test failure)."""


class WindowsException(AssertionError):
    """The program under test ended on a Windows exception (a test failure,
    never made again)."""


class LauncherHang(AssertionError):
    """The launcher went on running after its installer had ended (a test
    failure, never made again)."""


class EmulationLost(Exception):
    """One run or step lost by the emulation, recorded once; only the
    emulated path raises it, and only its attempts catch it."""
