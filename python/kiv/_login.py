"""Logging in: the library's login runs on a worker thread while the caller
waits for it in Python, so that Ctrl-C (or any signal handler that raises)
ends the wait, and so that timeout_ms bounds the wait for the notification
channel: the library's login has fixed windows of its own (up to 3 s for
each of its two reads, then up to 3 s for the channel) that a shorter
time-out could not cut were the caller waiting for the library. Once the
time is up without the channel, or the wait is interrupted, the login is
abandoned: its handlers are not called any more, and whatever it still
produces is logged out by the worker. At the interpreter's exit the logins
under way are abandoned the same way, new ones are refused, and the workers
are waited for."""

import atexit
import operator
import threading
import time

from ._errors import ClosedError
from ._kiv import Device

# The caller's wait between signal checks (Ctrl-C ends a login within about
# this), and its wait between looks at the notification channel once the
# library's login has returned.
_SLICE = 0.05
_POLL = 0.01

_lock = threading.Lock()
_running = set()  # the _Login objects whose worker has not ended
_exiting = False


class _Login:
    def __init__(self, device):
        self.device = device
        self.error = None
        self.abandoned = False
        self.returned = threading.Event()  # the library's login has returned (or raised)
        self.settled = threading.Event()  # the caller kept the Device, or it was abandoned
        self.thread = threading.Thread(target=self.work, name="kiv login", daemon=True)

    def work(self):
        try:
            self.device._log_in()
        except BaseException as error:  # handed to the caller
            self.error = error
        self.returned.set()
        # A Device that the caller gives up is logged out here, not on the
        # caller's thread: the logout waits for the channel's connect attempt.
        if self.error is None:
            self.settled.wait()
        with _lock:
            _running.discard(self)
            abandoned = self.abandoned
        if abandoned:
            self.device.close()

    def keep(self):
        self.settled.set()

    def abandon(self):
        """GIL held; the worker logs out what the login produced."""
        self.device._silence()
        with _lock:
            self.abandoned = True
        self.settled.set()

    def wait(self, timeout):
        """True once the library's login has returned and, with a time-out,
        the channel is up; False when the time-out passed without the channel
        or the login was abandoned. The time-out bounds the wait for the
        channel: before the device has answered the login's reads, the
        library's own windows decide (a device that is not there is
        no_device, not a channel that did not connect)."""
        deadline = time.monotonic() + timeout if timeout > 0 else None
        while not self.abandoned:
            returned = self.returned.is_set()
            if returned and (self.error is not None or deadline is None or self.device.connected):
                return True
            left = None if deadline is None else deadline - time.monotonic()
            # The library's login returns the moment the channel is up: a
            # channel up at the deadline is waited for.
            if (left is not None and left <= 0 and not self.device._channel_up
                    and (returned or self.device._answered)):
                return False
            pause = _POLL if returned else _SLICE
            if left is not None and left > 0:
                pause = min(pause, left)
            # In slices: a signal that another thread takes wakes no wait
            # here, but the interpreter runs its handler once this thread
            # runs again.
            if returned:
                time.sleep(pause)
            else:
                self.returned.wait(pause)
        return False


def _exiting_error():
    return ClosedError("net_kiv_login: the object is closed (the interpreter is exiting)", kind="closed",
                       call="net_kiv_login", detail="the interpreter is exiting")


def _start(login):
    """True when the worker runs; False when the login had to run here."""
    with _lock:
        if _exiting:
            raise _exiting_error()
        _running.add(login)
    try:
        login.thread.start()
    except RuntimeError:  # no thread can be started: the login runs here
        with _lock:
            _running.discard(login)
        login.device._log_in()
        login.returned.set()
        return False
    return True


def _log_in(device, timeout):
    login = _Login(device)
    threaded = _start(login)
    try:
        in_time = login.wait(timeout)
        if login.abandoned:  # by the exit hook, which has the worker log it out
            raise _exiting_error()
        if login.error is not None:
            error, login.error = login.error, None
            raise error
        if not in_time:
            device._not_connected(login.returned.is_set())
    except BaseException:
        # Interrupted, out of time or failed: whatever the login produced is
        # logged out, by the worker when there is one.
        if threaded:
            login.abandon()
        else:
            device.close()
        raise
    login.keep()


def _abandon_every_login():
    global _exiting
    with _lock:
        _exiting = True
        running = list(_running)
    for login in running:
        login.abandon()
    for login in running:
        login.thread.join()


_native_init = Device.__init__


def __init__(self, ip, port=8000, timeout_ms=3000, on_state=None, on_message=None, layout=None):
    """Logs in to ip (dotted IPv4 or a host name); waits up to timeout_ms,
    counted from the call, for the notification channel (0: for the
    library's login only, which itself waits up to 3 s for the channel).

    layout: a kiv.Layout, or the path (str or os.PathLike) of a layout file;
    None takes the file KIV_LAYOUT names, else the documented table. A bad
    layout raises kiv.BadLayoutError before anything is sent."""
    _native_init(self, ip, port, on_state, on_message, layout)
    _log_in(self, max(0, operator.index(timeout_ms)) / 1000)


# kiv/_kiv.pyi types the class with this method in place.
Device.__init__ = __init__  # type: ignore[assignment]
# Runs before the extension's own hooks, which close every Device.
atexit.register(_abandon_every_login)
