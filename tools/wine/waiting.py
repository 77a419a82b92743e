"""The one way the harness waits: for a condition, until a bound. A bound
only ends a hang; it is set far above the slowest time the wait took in
normal runs, so that no speed of machine or load reaches it."""
import time


class WaitExpired(AssertionError):
    """What a wait was for did not come within its bound (a test failure)."""


def wait_until(condition, bound, what, interval=0.05):
    """Calls condition() until it gives a true value, and returns that;
    raises WaitExpired, naming `what` and the bound, once `bound` seconds
    have passed without it."""
    deadline = time.monotonic() + bound
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise WaitExpired(f"waited {bound:g} s for {what}, in vain")
        time.sleep(interval)
