"""The real quorvane-read --serve, started for a test: its address and token
from what it prints, its temporary folder, and requests to it."""

import http.client
import json
import os
import re
import signal
import socket
import subprocess
import time
import urllib.parse

READER = os.environ.get("QUORVANE_READ", "quorvane-read")
HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "sample")
# How long the server may take to start, or to stop after a signal.
START_S = 20
STOP_S = 20


class Server:
    """quorvane-read --serve 127.0.0.1:0 with TMPDIR set to `tmp`: its
    uploads folder is the one folder it makes there."""

    def __init__(self, tmp, *options):
        self.tmp = str(tmp)
        env = dict(os.environ, TMPDIR=self.tmp)
        self.process = subprocess.Popen([READER, "--serve", "127.0.0.1:0", *options], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.printed = ""
        deadline = time.monotonic() + START_S
        while "Ctrl-C" not in self.printed:
            line = self.process.stdout.readline()
            if not line or time.monotonic() > deadline:
                raise RuntimeError(f"quorvane-read --serve did not start: {self.printed!r} "
                                   f"{self.process.stderr.read() if self.process.poll() is not None else ''}")
            self.printed += line
        url = re.search(r"http://[^\s:]+:(\d+)/\?token=([0-9a-f]+)", self.printed)
        self.port = int(url.group(1))
        self.token = url.group(2)
        folders = [f for f in os.listdir(self.tmp) if f.startswith("quorvane-read-")]
        assert len(folders) == 1, folders
        self.folder = os.path.join(self.tmp, folders[0])

    def request(self, method, path, body=None, token=True, headers=None):
        """(status, body bytes) of one request; `token` False leaves it out,
        a string gives that one."""
        if token:
            sep = "&" if "?" in path else "?"
            path += f"{sep}token={self.token if token is True else token}"
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def upload(self, data, name="photo.jpg"):
        """(status, the answer's JSON or its text) of uploading `data`."""
        status, body = self.request("POST", "/read?name=" + urllib.parse.quote(name), body=data)
        return status, (json.loads(body) if status == 200 else body.decode())

    def raw(self):
        """A socket to the server, for requests sent by hand."""
        return socket.create_connection(("127.0.0.1", self.port), timeout=60)

    def upload_head(self, length, name="photo.jpg"):
        """The request line and headers of an upload of `length` bytes."""
        return (f"POST /read?name={name}&token={self.token} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                f"Content-Length: {length}\r\n\r\n").encode()

    def files(self):
        return sorted(os.listdir(self.folder))

    def uploads(self):
        """The uploads in the folder (not the pictures made from them)."""
        return [f for f in self.files() if not f.endswith(("-read.jpg", "-read.png"))]

    def stop(self, sig=signal.SIGINT):
        """Sends `sig`; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            status = self.process.wait(STOP_S)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.stderr = self.process.stderr.read()
            self.process.stderr.close()
        return status


def response(sock):
    """The status and body of the answer on a raw socket."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = re.search(rb"Content-Length: (\d+)", head, re.I)
    while length and len(body) < int(length.group(1)):
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    status = int(head.split(b" ")[1]) if head else None
    return status, body


def command_line(path, *options):
    """What quorvane-read --json says of `path`: its one file entry."""
    run = subprocess.run([READER, "--json", *options, path], capture_output=True, text=True)
    return json.loads(run.stdout)["files"][0]


def sample(name):
    return os.path.join(SAMPLE, name)


def truth():
    with open(os.path.join(SAMPLE, "truth.json")) as f:
        return {i["file"]: i for i in json.load(f)["items"]}
