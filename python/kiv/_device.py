"""Device calls that take Python values the C++ layer does not: actions by
name and configuration bodies of any JSON value."""

import json
import operator

from ._kiv import Action, Device

_ACTIONS = {"disable": Action.DISABLE, "enable": Action.ENABLE, "reboot": Action.REBOOT,
            "reset": Action.RESET}

_algorithm_control = Device.algorithm_control
_set_cfg = Device.set_cfg


def _action_number(action):
    if isinstance(action, Action):
        return int(action)
    if isinstance(action, str):
        if action not in _ACTIONS:
            raise ValueError("action must be disable, enable, reboot or reset, not '%s'" % action)
        return int(_ACTIONS[action])
    # Any other number goes through, and the C++ layer refuses it unsent.
    return operator.index(action)


def algorithm_control(self, algorithm, action):
    """action: a kiv.Action, its name ('enable', ...) or 0 to 3."""
    _algorithm_control(self, algorithm, _action_number(action))


def set_cfg(self, path, body):
    """PUT of body (str, bytes, or anything json.dumps takes) to path."""
    if not isinstance(body, (str, bytes)):
        body = json.dumps(body, separators=(",", ":"))
    _set_cfg(self, path, body)


# kiv/_kiv.pyi types the classes with these in place.
Device.algorithm_control = algorithm_control  # type: ignore[assignment]
Device.set_cfg = set_cfg  # type: ignore[assignment]
