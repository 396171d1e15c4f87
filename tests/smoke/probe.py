#!/usr/bin/python3
"""Looks at the running program from outside, through what the desktop itself offers.

  probe.py page-text APP TEXT SECONDS   exit 0 once a page element of the application APP shows exactly
                                        TEXT (read through the accessibility bus, as a screen reader
                                        would), 1 when SECONDS pass first
  probe.py screenshot FILE              saves the whole screen as a PNG
  probe.py dark-window X Y W H [FILE]   exit 0 when the screen's rectangle (a window) is painted in the boot
                                        screen's dark background at its edges and centre, 1 when a point
                                        is lighter (the toolkit's or the web view's default background);
                                        saves the screenshot as FILE when given
"""
import sys
import time

import gi


def shows_text(node, text, budget):
    """Depth-first search of one application's accessible tree; `budget` bounds the nodes visited."""
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    stack = [node]
    while stack and budget[0] > 0:
        n = stack.pop()
        budget[0] -= 1
        try:
            if n.get_name() == text:
                return True
            if "Text" in n.get_interfaces():  # ask only elements that hold text, or ATK complains
                count = Atspi.Text.get_character_count(n)
                if count == len(text) and Atspi.Text.get_text(n, 0, count) == text:
                    return True
            stack.extend(c for c in (n.get_child_at_index(i) for i in range(n.get_child_count())) if c)
        except Exception:
            continue  # an element that went away while we looked
    return False


def page_text(app, text, seconds):
    desktop = Atspi.get_desktop(0)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for i in range(desktop.get_child_count()):
            a = desktop.get_child_at_index(i)
            try:
                if a and a.get_name() == app and shows_text(a, text, [5000]):
                    return 0
            except Exception:
                pass
        time.sleep(0.5)
    return 1


def screenshot(path):
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    shot.savev(path, "png", [], [])
    return 0


def dark_window(x, y, w, h, path):
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    shot = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    if path:
        shot.savev(path, "png", [], [])
    data, stride, nch = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    points = [(4, 4), (w - 5, 4), (4, h - 5), (w - 5, h - 5), (w // 2, 4), (w // 2, h - 5), (w // 2, h // 2)]
    light = []
    for px, py in points:
        i = py * stride + px * nch
        r, g, b = data[i], data[i + 1], data[i + 2]
        # The boot screen runs from #0b0d12 at its edges to #16203a at its centre.
        if max(r, g, b) > 0x40:
            light.append(f"({px},{py}) #{r:02x}{g:02x}{b:02x}")
    if light:
        print("   light points: " + ", ".join(light))
    return 1 if light else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "page-text":
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        sys.exit(page_text(sys.argv[2], sys.argv[3], float(sys.argv[4])))
    if len(sys.argv) == 3 and sys.argv[1] == "screenshot":
        sys.exit(screenshot(sys.argv[2]))
    if len(sys.argv) in (6, 7) and sys.argv[1] == "dark-window":
        x, y, w, h = (int(v) for v in sys.argv[2:6])
        sys.exit(dark_window(x, y, w, h, sys.argv[6] if len(sys.argv) == 7 else None))
    sys.exit(__doc__)
