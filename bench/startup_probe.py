#!/usr/bin/python3
"""Launches a program once under the current X display and watches its start from outside.

  startup_probe.py [--a11y TEXT] SECONDS PROGRAM [ARGS...]

Prints one JSON object: the seconds from launch to
  mapped   the top-level window titled "Vorn" is viewable,
  painted  the page's first frame shows (the boot screen's gradient: its centre lighter than its corner),
  text     the boot screen's first text shows (bright pixels in the band of its tagline and steps),
  a11y     with --a11y: an element of the application "vorn" holds exactly TEXT, as a screen reader reads
           it through the accessibility bus (a second process watches the bus meanwhile),
and `light_frames`, the number of frames seen after the window was mapped and before the page painted that
were light (the toolkit's or the web view's default background instead of the boot screen's).
A value is null when it did not happen within SECONDS. The program is stopped (TERM) afterwards.
"""
import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

# The text is looked for as the smoke test looks for it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "smoke"))
from probe import shows_text  # noqa: E402

X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
X.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
X.XFree.argtypes = [ctypes.c_void_p]
IS_VIEWABLE = 2


def viewable_window(dpy, root):
    """(x, y, width, height) of the viewable top-level window named "Vorn" of the main window's size."""
    r, p = ctypes.c_ulong(), ctypes.c_ulong()
    kids = ctypes.POINTER(ctypes.c_ulong)()
    n = ctypes.c_uint()
    if not X.XQueryTree(dpy, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n)):
        return None
    found = None
    try:
        for i in range(n.value):
            w = kids[i]
            name = ctypes.c_char_p()
            if not X.XFetchName(dpy, w, ctypes.byref(name)) or not name.value:
                continue
            title = name.value
            X.XFree(name)
            if title != b"Vorn":
                continue
            a = XWindowAttributes()
            if X.XGetWindowAttributes(dpy, w, ctypes.byref(a)) and a.map_state == IS_VIEWABLE and a.width >= 600:
                found = (a.x, a.y, a.width, a.height)
                break
    finally:
        if kids:
            X.XFree(kids)
    return found


def luma(px):
    return 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2]


def grab(gdk_root, x, y, w, h):
    shot = Gdk.pixbuf_get_from_window(gdk_root, x, y, w, h)
    if shot is None:
        return None, 0, 0
    return shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()


def pixel(data, stride, nch, x, y):
    i = y * stride + x * nch
    return data[i], data[i + 1], data[i + 2]


def watch_a11y(text, limit):
    """Says "ready" once it can read the bus, then takes the launch time (the monotonic clock, shared by
    every process) on standard input and answers the seconds from it until the text is readable."""
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    desktop.get_child_count()
    print("ready", flush=True)
    start = float(sys.stdin.readline())
    while time.monotonic() - start < limit:
        for i in range(desktop.get_child_count()):
            try:
                a = desktop.get_child_at_index(i)
                if a and a.get_name() == "vorn" and shows_text(a, text, [3000]):
                    return time.monotonic() - start
            except Exception:
                pass
        # each look asks the program itself: not so often that the asking slows it down
        time.sleep(0.05)
    return None


def main():
    if sys.argv[1] == "--a11y-watch":
        print(json.dumps(watch_a11y(sys.argv[2], float(sys.argv[3]))), flush=True)
        return
    a11y_text = None
    if sys.argv[1] == "--a11y":
        a11y_text = sys.argv[2]
        del sys.argv[1:3]
    limit = float(sys.argv[1])
    cmd = sys.argv[2:]
    dpy = X.XOpenDisplay(None)
    if not dpy:
        sys.exit("startup_probe: no display")
    root = X.XDefaultRootWindow(dpy)
    gdk_root = Gdk.get_default_root_window()

    watcher = None
    if a11y_text is not None:
        # Its own process, so that reading the bus never holds up the pixel watch, nor the other way round;
        # ready before the launch, so that its own start is not counted.
        watcher = subprocess.Popen([sys.executable, __file__, "--a11y-watch", a11y_text, str(limit)],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if watcher.stdout.readline().strip() != "ready":
            sys.exit("startup_probe: the accessibility bus cannot be read")
    start = time.monotonic()
    if watcher is not None:
        watcher.stdin.write(f"{start!r}\n")
        watcher.stdin.flush()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = {"mapped": None, "painted": None, "text": None, "light_frames": 0}
    geometry = None
    try:
        while time.monotonic() - start < limit and out["text"] is None:
            now = time.monotonic() - start
            if geometry is None:
                geometry = viewable_window(dpy, root)
                if geometry is None:
                    time.sleep(0.005)
                    continue
                out["mapped"] = now
            x, y, w, h = geometry
            # Only what is looked at, so that the probe keeps the display server (and the cores the
            # program needs) as free as it can: a corner pixel, and the band from the centre point down
            # through the tagline and the steps.
            cdata, cstride, cnch = grab(gdk_root, x + 4, y + h - 5, 1, 1)
            top, left = int(h * 0.4), w // 2 - 160
            data, stride, nch = grab(gdk_root, x + left, y + top, 320, int(h * 0.75) - top)
            if data is None or cdata is None:
                continue
            centre = pixel(data, stride, nch, 160, 0)
            corner = pixel(cdata, cstride, cnch, 0, 0)
            if out["painted"] is None:
                # The boot screen: dark, its centre lifted towards blue by the gradient.
                if luma(centre) < 90 and centre[2] >= corner[2] + 12:
                    out["painted"] = time.monotonic() - start
                else:
                    if max(luma(centre), luma(corner)) > 128:
                        out["light_frames"] += 1
                    continue
            # Text: bright pixels in the band under the product word (tagline and steps).
            bright = 0
            for yy in range(int(h * 0.52) - top, int(h * 0.75) - top, 2):
                for xx in range(0, 320, 2):
                    if luma(pixel(data, stride, nch, xx, yy)) > 100:
                        bright += 1
            if bright >= 40:
                out["text"] = time.monotonic() - start
        if watcher is not None:
            try:
                left = max(1.0, limit - (time.monotonic() - start)) + 5
                out["a11y"] = json.loads(watcher.communicate(timeout=left)[0])
            except (subprocess.TimeoutExpired, ValueError):
                out["a11y"] = None
    finally:
        if watcher is not None and watcher.poll() is None:
            watcher.kill()
            watcher.wait()
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    print(json.dumps(out))


if __name__ == "__main__":
    main()
