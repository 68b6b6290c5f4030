"""The interpreter's exit while daemon threads wait in the package or
handlers run: many processes side by side, each of which must end with
status 0. A thread that takes the GIL back once finalisation has begun is
ended by pthread_exit, and its unwinding through a C++ destructor aborts."""

import subprocess
import textwrap

import pytest

PYTHON = "/usr/bin/python3"
RUNS = 20

# Each waits until its Device is closed by the exit hook; channel 0 (pose)
# falls silent, so that some waits only wake for their time slices.
WAITS = {
    "messages() iteration": "for item in device.messages(): pass",
    "messages().next()": "messages = device.messages()\nwhile True: messages.next()",
    "stream iteration": "for frame in device.stream(index % 2): pass",
    "stream next()": "stream = device.stream(index % 2)\nwhile True: stream.next()",
    "device calls": "while True: device.get_cfg('/Config/smart')",
    "logins": "while True: kiv.Device('127.0.0.1', int(sys.argv[1])).close()",
}

DAEMONS = """
import sys, threading
import kiv

device = kiv.Device("127.0.0.1", int(sys.argv[1]))
device.algorithm_control(0, "disable")
started = threading.Barrier(THREADS + 1)

def wait(index):
    started.wait()
    try:
        WAIT
    except kiv.ClosedError:
        pass

for index in range(THREADS):
    threading.Thread(target=wait, args=(index,), daemon=True).start()
started.wait()
print("exiting", flush=True)
"""

# Handlers busy in Python on the library's threads when the interpreter exits.
HANDLERS = """
import sys, threading
import kiv

def work(*args):
    sum(range(5000))

frames = threading.Event()
device = kiv.Device("127.0.0.1", int(sys.argv[1]), on_state=work, on_message=work)
imu = device.stream(kiv.Channel.IMU, handler=lambda frame: (work(), frames.set()))
grey = device.stream(kiv.Channel.GREY, handler=work)
frames.wait(10)
print("exiting", flush=True)
"""

# A daemon thread turning a library error into its Python exception (Python
# code, run from the extension's exception translator) while the interpreter
# exits: the error's maker is slowed down so that the exit always begins
# meanwhile. The exit must wait for it; an exit that ended the thread there
# would unwind pybind11's catch-all and abort.
EXIT_DURING_AN_ERROR = """
import sys, threading, time
import kiv, kiv._errors

device = kiv.Device("127.0.0.1", int(sys.argv[1]))
device.close()
making = threading.Event()
make = kiv._errors._from_native

def slow_make(*args):
    making.set()
    end = time.monotonic() + 0.2
    while time.monotonic() < end:
        pass
    return make(*args)

kiv._errors._from_native = slow_make

def call():
    try:
        device.get_cfg("/Config/smart")
    except kiv.ClosedError:
        pass

threading.Thread(target=call, daemon=True).start()
making.wait()
print("exiting", flush=True)
"""


def run_side_by_side(script, port, runs=RUNS):
    processes = [subprocess.Popen([PYTHON, "-c", script, str(port)], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
                 for _ in range(runs)]
    outcomes = []
    for process in processes:
        out, err = process.communicate(timeout=120)
        outcomes.append((process.returncode, out, err))
    return outcomes


def assert_every_run_ended_cleanly(outcomes):
    failed = [(code, err) for code, out, err in outcomes if code != 0 or out != "exiting\n"]
    assert not failed, "%d of %d runs failed; the first: %r" % (len(failed), len(outcomes), failed[0])


@pytest.mark.parametrize("wait", list(WAITS))
def test_the_interpreter_exits_cleanly_while_daemon_threads_wait(sim, wait):
    threads = 2 if "stream" in wait or "login" in wait else 4
    body = textwrap.indent(WAITS[wait], " " * 8).lstrip()
    script = DAEMONS.replace("THREADS", str(threads)).replace("WAIT", body)
    assert_every_run_ended_cleanly(run_side_by_side(script, sim.command_port))


def test_the_interpreter_exits_cleanly_while_handlers_run(sim):
    assert_every_run_ended_cleanly(run_side_by_side(HANDLERS, sim.command_port))


def test_the_interpreter_exits_cleanly_while_a_daemon_thread_makes_an_error(sim):
    assert_every_run_ended_cleanly(run_side_by_side(EXIT_DURING_AN_ERROR, sim.command_port, runs=10))
