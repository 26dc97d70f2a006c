"""The X server through Xlib: its current video mode, and a window that
covers part of the screen for a moment (an expose for the window beneath)."""

import contextlib
import ctypes
import functools
import os
import subprocess
import time

# How long an X client of the harness's (xdotool, xwd) may take: one that
# takes longer waits on a server that no longer answers.
X_CLIENT_SECONDS = 60


class _ModeLine(ctypes.Structure):
    _fields_ = [
        ("hdisplay", ctypes.c_ushort), ("hsyncstart", ctypes.c_ushort),
        ("hsyncend", ctypes.c_ushort), ("htotal", ctypes.c_ushort),
        ("hskew", ctypes.c_ushort), ("vdisplay", ctypes.c_ushort),
        ("vsyncstart", ctypes.c_ushort), ("vsyncend", ctypes.c_ushort),
        ("vtotal", ctypes.c_ushort), ("flags", ctypes.c_uint),
        ("privsize", ctypes.c_int), ("private", ctypes.c_void_p),
    ]


class _SetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
        ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("cursor", ctypes.c_ulong),
    ]


@functools.cache
def _libraries():
    """libX11 and libXxf86vm, with the prototypes of every function the
    harness calls in them."""
    x11 = ctypes.CDLL("libX11.so.6")
    vm = ctypes.CDLL("libXxf86vm.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateWindow.restype = ctypes.c_ulong
    x11.XCreateWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_void_p, ctypes.c_ulong,
                                  ctypes.POINTER(_SetWindowAttributes)]
    for name in ("XMapRaised", "XUnmapWindow", "XDestroyWindow"):
        getattr(x11, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    for name in ("XGrabServer", "XUngrabServer"):
        getattr(x11, name).argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    vm.XF86VidModeGetModeLine.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(_ModeLine)]
    vm.XF86VidModeGetViewPort.argtypes = [ctypes.c_void_p, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    return x11, vm


@contextlib.contextmanager
def _connection(display):
    """A connection to `display` (by default $DISPLAY), closed afterwards."""
    x11, _ = _libraries()
    dpy = x11.XOpenDisplay((display or os.environ["DISPLAY"]).encode())
    assert dpy, "cannot open the display"
    try:
        yield dpy
    finally:
        x11.XCloseDisplay(dpy)


def _mode_line(display):
    """The dot clock (kHz) and the mode line of the server's current mode,
    through XFree86-VidMode."""
    _, vm = _libraries()
    with _connection(display) as dpy:
        clock = ctypes.c_int()
        line = _ModeLine()
        assert vm.XF86VidModeGetModeLine(dpy, 0, ctypes.byref(clock), ctypes.byref(line))
        return clock.value, line


def current_mode(display=None):
    """The X server's current video mode (width, height), asked through the
    XFree86-VidMode extension, the one GLUT's game mode switches with."""
    _, line = _mode_line(display)
    return (line.hdisplay, line.vdisplay)


def current_rate(display=None):
    """The current mode's refresh rate in Hz, from its dot clock and totals,
    rounded to 0.01 Hz."""
    clock, line = _mode_line(display)
    return round(clock * 1000.0 / (line.htotal * line.vtotal), 2)


def mode_viewport(display=None):
    """Where in the desktop the monitor's picture starts: the
    XFree86-VidMode viewport's (x, y)."""
    _, vm = _libraries()
    with _connection(display) as dpy:
        x, y = ctypes.c_int(), ctypes.c_int()
        assert vm.XF86VidModeGetViewPort(dpy, 0, ctypes.byref(x), ctypes.byref(y))
        return (x.value, y.value)


def cover_and_uncover(x, y, width, height, seconds=0.3, display=None):
    """Maps a window over part of the screen for a moment and takes it away
    again, so that the window beneath gets an expose event."""
    x11, _ = _libraries()
    with _connection(display) as dpy:
        attributes = _SetWindowAttributes(override_redirect=1, background_pixel=0)
        cw_back_pixel, cw_override_redirect = 1 << 1, 1 << 9
        window = x11.XCreateWindow(dpy, x11.XDefaultRootWindow(dpy), x, y, width, height, 0,
                                   0, 1, None, cw_back_pixel | cw_override_redirect,
                                   ctypes.byref(attributes))
        x11.XMapRaised(dpy, window)
        x11.XSync(dpy, 0)
        time.sleep(seconds)
        x11.XUnmapWindow(dpy, window)
        x11.XDestroyWindow(dpy, window)
        x11.XSync(dpy, 0)


@contextlib.contextmanager
def server_grabbed(display=None):
    """The X server grabbed by a client of the harness's for the `with`
    block: every other client's next request waits until it ends."""
    x11, _ = _libraries()
    with _connection(display) as dpy:
        x11.XGrabServer(dpy)
        x11.XSync(dpy, 0)
        try:
            yield
        finally:
            x11.XUngrabServer(dpy)
            x11.XSync(dpy, 0)


def window_mapped(display):
    """Whether any window is mapped and visible on the display."""
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=X_CLIENT_SECONDS).returncode == 0
