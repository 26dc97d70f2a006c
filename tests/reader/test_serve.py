"""quorvane-read --serve, the real program over HTTP: the token, the size
and number limits, the names given, the readings the command line's, a slow
upload beside another, and a stop that removes the uploads."""

import json
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from serve_run import READER, Server, command_line, response, sample, truth

# How long a broken upload's file may linger once its client is gone.
CLEANUP_S = 10
MEGABYTE = 1024 * 1024
JPEG_HEAD = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
MP4_HEAD = b"\x00\x00\x00\x20ftypisom\x00\x00\x02\x00isomiso2avc1mp41"


@pytest.fixture
def serve(tmp_path):
    """Starts servers with the options given; each is stopped at the end,
    and must have removed its folder, leaving TMPDIR empty."""
    started = []

    def start(*options):
        server = Server(tmp_path, *options)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()
        assert os.listdir(tmp_path) == [], f"left behind: {os.listdir(tmp_path)}"


def padded(head, size):
    return head + bytes(size - len(head))


@pytest.mark.parametrize("method,path,token", [
    ("GET", "/", False),
    ("GET", "/", "0" * 32),
    ("GET", "/", "x"),
    ("GET", "/limits", False),
    ("GET", "/session.json", False),
    ("GET", "/picture/1", False),
    ("GET", "/no-such-page", False),
    ("POST", "/read?name=a.jpg", False),
    ("POST", "/read?name=a.jpg", "0" * 32),
])
def test_token_missing_or_wrong_is_403(serve, method, path, token):
    server = serve()
    body = open(sample("photos/clean-0001.jpg"), "rb").read() if method == "POST" else None
    status, text = server.request(method, path, body=body, token=token)
    assert status == 403, text
    assert server.files() == [], "a refused request wrote a file"
    # The right token opens the page, with nothing to fetch elsewhere.
    if path == "/":
        status, page = server.request("GET", "/")
        assert status == 200 and b'capture="environment"' in page and not re.search(rb"https?:|//[a-z]", page, re.I)


@pytest.mark.parametrize("case,send,want", [
    # A JPEG over the photo limit, its length declared.
    ("photo over the photo limit", lambda s: s.upload_head(2 * MEGABYTE) + padded(JPEG_HEAD, 2 * MEGABYTE), 413),
    # More than any limit declared: refused before the body is sent.
    ("length over every limit", lambda s: s.upload_head(4 * MEGABYTE), 413),
    # A JPEG over the photo limit sent in chunks, its length not declared.
    ("chunked photo over the limit", lambda s: (
        f"POST /read?name=a.jpg&token={s.token} HTTP/1.1\r\nHost: x\r\n"
        f"Transfer-Encoding: chunked\r\n\r\n".encode() +
        b"".join(b"%x\r\n" % len(c) + c + b"\r\n" for c in
                 [JPEG_HEAD] + [bytes(256 * 1024)] * 8) + b"0\r\n\r\n"), 413),
    # The same size as a video is under the video limit: taken, and read
    # (as a broken video).
    ("video under the video limit", lambda s: s.upload_head(2 * MEGABYTE) + padded(MP4_HEAD, 2 * MEGABYTE), 200),
])
def test_size_limits(serve, case, send, want):
    server = serve("--photo-limit", "1", "--video-limit", "3")
    with server.raw() as sock:
        try:
            sock.sendall(send(server))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server answered before it took everything
        status, body = response(sock)
    assert status == want, f"{case}: {status} {body[:200]!r}"
    assert server.uploads() == [], f"{case}: the upload was left in {server.files()}"
    if want == 413:
        assert server.files() == [], f"{case}: written: {server.files()}"
        assert b"1 MB for a photo" in body or b"larger" in body


@pytest.mark.parametrize("name", ["../../outside/clean-0001.jpg", "..\\..\\clean-0001.jpg",
                                  "/etc/clean-0001.jpg", "sub/dir/clean-0001.jpg"])
def test_path_in_the_name_is_ignored(serve, tmp_path, name):
    server = serve()
    status, answer = server.upload(open(sample("photos/clean-0001.jpg"), "rb").read(), name=name)
    assert status == 200, answer
    entry = answer["document"]["files"][0]
    assert entry["file"] == "clean-0001.jpg"
    assert entry["readings"][0]["lag_frames"] == truth()["photos/clean-0001.jpg"]["lag_frames"]
    # Nothing beside the server's own folder; in it, the picture it made
    # under its own name.
    assert os.listdir(tmp_path) == [os.path.basename(server.folder)]
    assert server.files() == ["1-read.jpg"]
    assert not os.path.exists(os.path.join(os.path.dirname(str(tmp_path)), "outside"))


@pytest.mark.parametrize("file", [
    "photos/clean-0002.jpg", "photos/one-0001.jpg", "photos/three-0001.jpg", "photos/other-0001.jpg",
    "photos/change-0001.jpg", "broken/empty.jpg", "broken/truncated.jpg", "broken/corrupt.jpg",
    "broken/truncated.png", "broken/random.bin", "broken/huge.png", "broken/not-a-picture.jpg",
])
def test_reads_as_the_command_line_does(serve, tmp_path_factory, file):
    """The answer's document is the command line's --json for the file,
    with the advice of its reasons, and its picture the one --annotate
    draws."""
    check_as_the_command_line(serve(), sample(file), tmp_path_factory.mktemp("annotate"))


def test_a_video_is_read_as_the_command_line_does(serve, tmp_path_factory):
    """A video (a few frames of a sample photo): the command line's
    document and plot."""
    work = tmp_path_factory.mktemp("video")
    video = str(work / "still.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-loop", "1", "-i", sample("photos/clean-0002.jpg"),
                    "-t", "0.5", "-r", "30", "-vf", "scale=trunc(iw/2)*2:trunc(ih/2)*2", "-pix_fmt", "yuv420p",
                    video], check=True)
    annotated = work / "annotate"
    annotated.mkdir()
    server = serve()
    served, _ = check_as_the_command_line(server, video, annotated)
    assert served["kind"] == "video" and served["summary"]["used"] == 15
    assert server.files() == ["1-read.png"]


def check_as_the_command_line(server, path, annotated):
    """Uploads `path` and compares the answer with what the command line
    says of it, and draws into `annotated`; the answer's file and the
    whole answer."""
    name = os.path.basename(path)
    status, answer = server.upload(open(path, "rb").read(), name=name)
    assert status == 200, answer
    served = answer["document"]["files"][0]
    expected = command_line(path, "--annotate", str(annotated))
    expected["file"] = name
    assert served == expected
    reasons = {r["reason"] for r in served["readings"] if r["reason"]} | \
        {s["reason"] for r in served["readings"] for s in r["screens"] if s["reason"]}
    assert set(answer["advice"]) == reasons
    # Where the command line's table gives advice, it is the same.
    table = subprocess.run([READER, path], capture_output=True, text=True).stdout.splitlines()[0]
    for reason in {r["reason"] for r in served["readings"] if r["reason"]}:
        if ", left out: " in table:
            assert f"left out: {answer['advice'][reason]}" in table, f"{reason}: {answer['advice']} {table!r}"
    drawn = os.listdir(annotated)
    if not drawn:
        assert answer["picture"] is None
    else:
        status, picture = server.request("GET", "/" + answer["picture"])
        assert status == 200
        assert picture == open(os.path.join(annotated, drawn[0]), "rb").read()
    return served, answer


def test_a_slow_upload_does_not_hold_up_another(serve):
    server = serve()
    photo = open(sample("photos/clean-0003.jpg"), "rb").read()
    with server.raw() as slow:
        slow.sendall(server.upload_head(len(photo), "slow.jpg") + photo[:len(photo) // 2])
        # While the first waits for its second half, a second one is read.
        answers = []
        second = threading.Thread(target=lambda: answers.append(server.upload(photo, "fast.jpg")))
        second.start()
        second.join(60)
        assert answers and answers[0][0] == 200, answers
        assert answers[0][1]["document"]["files"][0]["readings"][0]["lag_frames"] == 20
        slow.sendall(photo[len(photo) // 2:])
        status, body = response(slow)
    assert status == 200, body
    # A broken upload's half is removed once its client has gone.
    with server.raw() as broken:
        broken.sendall(server.upload_head(len(photo), "broken.jpg") + photo[:len(photo) // 2])
        deadline = time.monotonic() + CLEANUP_S
        while not server.uploads() and time.monotonic() < deadline:
            time.sleep(0.05)
    deadline = time.monotonic() + CLEANUP_S
    while server.uploads() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert server.uploads() == []
    status, session = server.request("GET", "/session.json")
    assert status == 200
    assert [f["file"] for f in json.loads(session)["files"]] == ["fast.jpg", "slow.jpg"]


def test_uploads_at_once_are_capped(serve):
    server = serve("--uploads", "1")
    photo = open(sample("photos/clean-0001.jpg"), "rb").read()
    with server.raw() as held:
        held.sendall(server.upload_head(len(photo)) + photo[:100])
        time.sleep(0.2)
        status, text = server.upload(photo)
        assert status == 503, text
        held.sendall(photo[100:])
        assert response(held)[0] == 200
    assert server.upload(photo)[0] == 200


@pytest.mark.parametrize("sig,stalled", [(signal.SIGINT, False), (signal.SIGTERM, False), (signal.SIGINT, True)])
def test_a_stop_removes_the_uploads_folder(tmp_path, sig, stalled):
    """Also while an upload has stalled half-way (a phone gone quiet): the
    stop waits a moment for it, not the read timeout."""
    server = Server(tmp_path)
    photo = open(sample("photos/clean-0001.jpg"), "rb").read()
    assert server.upload(photo)[0] == 200
    assert server.files() == ["1-read.jpg"]
    with server.raw() as quiet:
        if stalled:
            quiet.sendall(server.upload_head(len(photo)) + photo[:len(photo) // 2])
            deadline = time.monotonic() + CLEANUP_S
            while len(server.files()) < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            assert len(server.files()) == 2
        assert server.stop(sig) == -sig
    assert os.listdir(tmp_path) == []
    assert "removed" in server.stderr


def test_a_port_taken_is_refused(serve):
    server = serve()
    run = subprocess.run([READER, "--serve", f"127.0.0.1:{server.port}"], capture_output=True, text=True,
                         timeout=20)
    assert run.returncode == 3 and "cannot listen" in run.stderr, run.stderr
    assert server.upload(open(sample("photos/clean-0001.jpg"), "rb").read())[0] == 200


@pytest.mark.parametrize("arguments", [
    ["--serve", "http"], ["--serve", "70000"], ["--serve", "127.0.0.1:"], ["--serve", ":8080"],
    ["--serve", "0", "photo.jpg"], ["--photo-limit", "1", "photo.jpg"], ["--serve", "0", "--photo-limit", "513"],
    ["--serve", "0", "--uploads", "0"], ["--serve", "0", "--json"], ["--serve", "0", "--annotate", "out"],
])
def test_wrong_serve_command_lines(arguments):
    run = subprocess.run([READER, *arguments], capture_output=True, text=True, timeout=20)
    assert run.returncode == 2 and run.stdout == "", run.stderr
