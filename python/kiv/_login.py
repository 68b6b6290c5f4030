"""Logging in: the library's login runs on a worker thread while the caller
waits for it in Python, so that Ctrl-C (or any signal handler that raises)
ends the wait. The login is then abandoned: its handlers are not
called any more, and whatever it still produces is logged out by the
worker. At the interpreter's exit the logins under way are abandoned the
same way, new ones are refused, and the workers are waited for."""

import atexit
import operator
import threading
import time

from ._errors import ClosedError
from ._kiv import Device

# The caller's wait between signal checks (Ctrl-C ends a login within about
# this), and the worker's between looks at the notification channel.
_SLICE = 0.05
_POLL = 0.01

_lock = threading.Lock()
_running = set()  # the _Login objects whose worker has not ended
_exiting = False


class _Login:
    def __init__(self, device, timeout):
        self.device = device
        self.timeout = timeout
        self.error = None
        self.abandoned = False
        self.wake = threading.Event()  # abandoned
        self.done = threading.Event()  # the worker has handed over its result
        self.thread = threading.Thread(target=self.work, name="kiv login", daemon=True)

    def work(self):
        try:
            self.log_in()
        except BaseException as error:  # handed to the caller
            self.error = error
        with _lock:
            _running.discard(self)
            abandoned = self.abandoned
        if abandoned:
            self.device.close()
        self.done.set()

    def log_in(self):
        deadline = time.monotonic() + self.timeout
        self.device._log_in()
        if self.timeout <= 0:
            return
        while not self.wake.is_set() and not self.device.connected and time.monotonic() < deadline:
            self.wake.wait(_POLL)
        if not self.wake.is_set() and not self.device.connected:
            self.device._not_connected()

    def abandon(self):
        """GIL held; the worker logs out what the login produced."""
        self.device._silence()
        with _lock:
            self.abandoned = True
            ended = self not in _running
        self.wake.set()
        if ended and self.error is None:
            self.device.close()


def _exiting_error():
    return ClosedError("net_kiv_login: the object is closed (the interpreter is exiting)", kind="closed",
                       call="net_kiv_login", detail="the interpreter is exiting")


def _start(login):
    with _lock:
        if _exiting:
            raise _exiting_error()
        _running.add(login)
    try:
        login.thread.start()
    except RuntimeError:  # no thread can be started: the login runs here
        with _lock:
            _running.discard(login)
        login.log_in()
        return False
    return True


def _log_in(device, timeout):
    login = _Login(device, timeout)
    if not _start(login):
        return
    try:
        # In slices: a signal that another thread takes wakes no wait here,
        # but the interpreter runs its handler once this thread runs again.
        while not login.done.wait(_SLICE):
            pass
    except BaseException:
        login.abandon()
        raise
    if login.abandoned:  # by the exit hook, which has logged it out
        raise _exiting_error()
    if login.error is not None:
        error, login.error = login.error, None
        raise error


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
    """Logs in; waits up to timeout_ms for the notification channel (0: not at all).

    layout: a kiv.Layout, or the path (str or os.PathLike) of a layout file;
    None takes the file KIV_LAYOUT names, else the documented table. A bad
    layout raises kiv.BadLayoutError before anything is sent."""
    _native_init(self, ip, port, on_state, on_message, layout)
    _log_in(self, max(0, operator.index(timeout_ms)) / 1000)


# kiv/_kiv.pyi types the class with this method in place.
Device.__init__ = __init__  # type: ignore[assignment]
# Runs before the extension's own hooks, which close every Device.
atexit.register(_abandon_every_login)
