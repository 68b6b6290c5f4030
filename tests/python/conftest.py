"""Fixtures for the Python package's tests: a kiv-sim process per test and a
Device logged in to it. KIV_SIM names the simulator binary (the test command
sets it, and puts the build tree's package on PYTHONPATH)."""

import json
import os
import selectors
import socket
import subprocess
import time

import pytest

import kiv


class Sim:
    """One kiv-sim process: its ports, its control port and raw HTTP reads."""

    def __init__(self, *args):
        binary = os.environ.get("KIV_SIM")
        if not binary:
            raise RuntimeError("KIV_SIM does not name the kiv-sim binary")
        self.process = subprocess.Popen([binary, "--quiet", *args], stdout=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        selector = selectors.DefaultSelector()
        selector.register(self.process.stdout, selectors.EVENT_READ)
        if not selector.select(timeout=10):
            self.stop()
            raise RuntimeError("kiv-sim printed no start line within 10 s")
        self.start_line = json.loads(self.process.stdout.readline())
        self.command_port = self.start_line["devices"][0]["command_port"]
        self.notification_port = self.start_line["devices"][0]["notification_port"]
        self.control_port = self.start_line["control_port"]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def control(self, **command):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as s:
            s.sendall(json.dumps(command).encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        return json.loads(answer)

    def fault(self, name, value=None, **options):
        command = {"cmd": "fault", "name": name, **options}
        if value is not None:
            command["value"] = value
        assert self.control(**command)["ok"]

    def counter(self, *path):
        """A counter by its path, e.g. counter("streams", "2", "frames"); 0 when absent."""
        node = self.control(cmd="counters")["counters"]
        for key in path:
            if not isinstance(node, dict) or key not in node:
                return 0
            node = node[key]
        return node

    def wait_for(self, at_least, *path, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            value = self.counter(*path)
            if value >= at_least or time.monotonic() > deadline:
                return value
            time.sleep(0.01)

    def sessions(self, kind):
        """The device's open sessions of kind: "command", "notification" or "stream"."""
        return self.control(cmd="status")["status"]["sessions"][kind]

    def wait_for_sessions(self, kind, count, timeout=10.0):
        """Waits until the device has count open sessions of kind; returns the number last seen."""
        deadline = time.monotonic() + timeout
        while True:
            seen = self.sessions(kind)
            if seen == count or time.monotonic() > deadline:
                return seen
            time.sleep(0.01)

    def wait_for_host(self, hosts=1):
        """Waits until the device has read a heartbeat from each of `hosts`
        notification connections: only then does it send them its events."""
        assert self.wait_for(hosts, "heartbeats_received") >= hosts

    def get_json(self, path):
        """The simulator's own JSON for path, read over a plain socket."""
        with socket.create_connection(("127.0.0.1", self.command_port), timeout=5) as s:
            s.sendall(("GET %s HTTP/1.0\r\n\r\n" % path).encode())
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        head, _, body = reply.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.0 200"), head
        return json.loads(body)


@pytest.fixture
def sim():
    simulator = Sim()
    yield simulator
    simulator.stop()


@pytest.fixture
def device(sim):
    with kiv.Device("127.0.0.1", sim.command_port) as d:
        sim.wait_for_host()
        yield d
