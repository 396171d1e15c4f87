#!/usr/bin/python3
"""Looks at the running program from outside, through what the desktop itself offers.

  probe.py page-text APP TEXT SECONDS   exit 0 once a page element of the application APP shows exactly
                                        TEXT (read through the accessibility bus, as a screen reader
                                        would), 1 when SECONDS pass first
  probe.py screenshot FILE              saves the whole screen as a PNG
"""
import sys
import time

import gi


def shows_text(node, text, budget):
    """Depth-first search of one application's accessible tree; `budget` bounds the nodes visited."""
    stack = [node]
    while stack and budget[0] > 0:
        n = stack.pop()
        budget[0] -= 1
        try:
            if n.get_name() == text:
                return True
            try:
                count = Atspi.Text.get_character_count(n)
                if count == len(text) and Atspi.Text.get_text(n, 0, count) == text:
                    return True
            except Exception:
                pass  # not a text element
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


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "page-text":
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi

        sys.exit(page_text(sys.argv[2], sys.argv[3], float(sys.argv[4])))
    if len(sys.argv) == 3 and sys.argv[1] == "screenshot":
        sys.exit(screenshot(sys.argv[2]))
    sys.exit(__doc__)
