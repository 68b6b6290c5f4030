"""Device.messages(): the iterators over a Device's state changes and
notification bodies, and the hub that feeds them.

The extension hands every state change (a kiv.State) and notification body
(its text) to the Device's hub on the notification thread, GIL held; the
hub copies it into each open iterator's bounded queue. The waits are plain
Python waits in short slices, so that Ctrl-C ends them, and the
interpreter's exit meets no C++ frame in them.
"""

import collections
import json
import numbers
import operator
import threading
import time
import weakref
from typing import Any, Iterator, Literal, Optional

from ._errors import ClosedError, TimeoutError
from ._kiv import Device, State

_CALL = "kiv.Device.messages"
# Waits wake this often: a signal that another thread takes wakes no wait
# here, but the interpreter runs its handler once this thread runs again.
_SLICE = 0.1


def _is_heartbeat(text):
    """A heartbeat answer: a JSON object whose "Command" (name in any letter
    case) is "Heartbeat"."""
    if "Heartbeat" not in text:
        return False
    try:
        body = json.loads(text)
    except ValueError:
        return False
    if not isinstance(body, dict):
        return False
    return any(isinstance(name, str) and name.lower() == "command" and value == "Heartbeat"
               for name, value in body.items())


def _parsed(text):
    """A notification body as JSON where it is JSON, else as its text."""
    try:
        return json.loads(text)
    except ValueError:
        return text


class Messages:
    """Device.messages(): state changes (kiv.State) and notification bodies (parsed JSON, or the
    text where it is not JSON) in their order; ends once the Device is closed."""

    def __init__(self, queue: int, heartbeats: bool) -> None:
        self._capacity = max(1, queue)
        self._heartbeats = heartbeats
        self._changed = threading.Condition(threading.Lock())
        self._items: collections.deque = collections.deque()
        self._dropped = 0
        self._closed = False

    def _push(self, item, heartbeat):
        if heartbeat and not self._heartbeats:
            return
        with self._changed:
            if self._closed:
                return
            if len(self._items) >= self._capacity:
                self._items.popleft()
                self._dropped += 1
            self._items.append(item)
            self._changed.notify()

    def _take(self, timeout):
        """The next item; None once closed and drained. Raises kiv.TimeoutError."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._changed:
            while not self._items and not self._closed:
                left = _SLICE if deadline is None else deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(_CALL + ": no message arrived in time", kind="timeout", call=_CALL)
                self._changed.wait(min(left, _SLICE))
            if not self._items:
                return None
            item = self._items.popleft()
        return item if isinstance(item, State) else _parsed(item)

    def next(self, timeout: Optional[float] = None) -> Any:
        """The next item, waiting up to timeout seconds (None: no limit); kiv.TimeoutError, or
        kiv.ClosedError once the Device is closed and nothing is left."""
        if timeout is not None:
            if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
                raise TypeError("timeout must be a number of seconds, 0 or more, or None")
            timeout = float(timeout)
            if not timeout >= 0:
                raise ValueError("timeout must be a number of seconds, 0 or more, or None")
        item = self._take(timeout)
        if item is None:
            raise ClosedError(_CALL + ": the Device is closed and every message was taken", kind="closed",
                              call=_CALL)
        return item

    def __iter__(self) -> Iterator[Any]:
        return self

    def __next__(self) -> Any:
        item = self._take(None)
        if item is None:
            raise StopIteration
        return item

    @property
    def dropped(self) -> int:
        """Items pushed out of the full queue."""
        with self._changed:
            return self._dropped

    @property
    def queued(self) -> int:
        """Items waiting in the queue."""
        with self._changed:
            return len(self._items)

    def close(self) -> None:
        """Stops collecting; what is queued can still be taken."""
        with self._changed:
            self._closed = True
            self._changed.notify_all()

    def __enter__(self) -> "Messages":
        return self

    def __exit__(self, *exc: object) -> Literal[False]:
        self.close()
        return False


class _Hub:
    """The open iterators of one Device. Called by the extension on the
    notification thread (GIL held) with each item; None for the end."""

    def __init__(self):
        self._lock = threading.Lock()
        self._subscribers = weakref.WeakSet()
        self._stopped = False

    def subscribe(self, queue, heartbeats):
        messages = Messages(queue, heartbeats)
        with self._lock:
            stopped = self._stopped
            if not stopped:
                self._subscribers.add(messages)
        if stopped:
            messages.close()
        return messages

    def __call__(self, item):
        if item is None:
            return self._stop()
        heartbeat = not isinstance(item, State) and _is_heartbeat(item)
        with self._lock:
            subscribers = list(self._subscribers)
        for messages in subscribers:
            messages._push(item, heartbeat)

    def _stop(self):
        with self._lock:
            self._stopped = True
            subscribers = list(self._subscribers)
            self._subscribers.clear()
        for messages in subscribers:
            messages.close()


_hub_lock = threading.Lock()


def messages(self: Device, queue: int = 256, heartbeats: bool = False) -> Messages:
    """An iterator over what arrives from now on: state changes and notification bodies (heartbeat
    answers only with heartbeats=True)."""
    queue = operator.index(queue)
    if queue < 0:
        raise TypeError("queue must be a number of items, 0 or more")
    with _hub_lock:
        hub = self._message_hub()
        if hub is None:
            hub = _Hub()
            self._attach_message_hub(hub)
    return hub.subscribe(queue, bool(heartbeats))


# kiv/_kiv.pyi types the class with this method in place.
Device.messages = messages  # type: ignore[assignment]
