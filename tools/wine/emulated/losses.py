"""The emulated path's losses: a session on that path records each run the
emulation lost, makes a lost step again, and fails once it has lost more
than its budget. This is the whole of it; a native session has none of it
(WineSession.emulation is None), so there a sign of loss fails at once and
nothing is made again."""
import collections
import contextlib
import pathlib
import shutil
import subprocess
import sys

from emulated import emulation
from failures import EmulationLost, RunsLost

# One loss: what was run, why it was lost, and whether a test of the harness
# provoked it on purpose.
Loss = collections.namedtuple("Loss", "what reason provoked")


class Losses:
    def __init__(self):
        self.losses = []        # a Loss for each loss, recorded once
        self.provoking = False

    def record(self, what, reason):
        """Records a loss shown by a sign; returns the EmulationLost to raise."""
        self.losses.append(Loss(what, reason, self.provoking))
        print(f"\n[wine] {what} lost: {reason}" + (" (provoked by the test)" if self.provoking else ""),
              file=sys.stderr, flush=True)
        return EmulationLost(f"{what}: {reason}")

    @contextlib.contextmanager
    def provoked(self):
        """Losses inside are the harness's own tests provoking them on
        purpose; they do not count against the budget."""
        self.provoking = True
        try:
            yield
        finally:
            self.provoking = False

    def counted(self):
        return [loss for loss in self.losses if not loss.provoked]

    def summary(self):
        """"N runs were lost (reasons...)", or that none was."""
        counted = self.counted()
        if not counted:
            return "no run was lost"
        return (f"{len(counted)} run{'s were' if len(counted) > 1 else ' was'} lost ("
                + "; ".join(f"{loss.what}: {loss.reason}" for loss in counted) + ")")

    def attempt(self, what, step, folder=None):
        """The attempt rule: calls step() until the emulation does not lose
        it, at most emulation.ATTEMPTS times, saying each time why it is made
        again; fails once the session has lost more than
        emulation.LOST_BUDGET runs. Only EmulationLost is tried again. Each
        later try finds `folder` (a case's) as it was before the first,
        without a file the lost try left (a record, a log, an output)."""
        if folder is None:
            return self._attempt(what, step)
        folder = pathlib.Path(folder)
        before = folder.with_name(folder.name + ".before-the-first-try")
        shutil.rmtree(before, ignore_errors=True)
        # cp -a keeps the folder's hard and symbolic links as they are.
        subprocess.run(["cp", "-a", str(folder), str(before)], check=True)
        tries = []

        def fresh_try():
            if tries:
                shutil.rmtree(folder)
                subprocess.run(["cp", "-a", str(before), str(folder)], check=True)
            tries.append(len(tries) + 1)
            return step()

        try:
            return self._attempt(what, fresh_try)
        finally:
            shutil.rmtree(before, ignore_errors=True)

    def _attempt(self, what, step):
        reasons = []
        for number in range(1, emulation.ATTEMPTS + 1):
            try:
                return step()
            except EmulationLost as lost:
                reasons.append(str(lost))
                if len(self.counted()) > emulation.LOST_BUDGET:
                    raise RunsLost(f"{self.summary()}: more than the {emulation.LOST_BUDGET} a session "
                                   f"may lose") from None
                then = "trying again" if number < emulation.ATTEMPTS else "giving up"
                print(f"[wine] {what}: attempt {number} of {emulation.ATTEMPTS} lost; {then}",
                      file=sys.stderr, flush=True)
        raise RunsLost(f"{what}: lost {emulation.ATTEMPTS} times (" + "; ".join(reasons) + ")")
