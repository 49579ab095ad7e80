#!/usr/bin/python3
# A GTK 3 window whose Gtk.Overlay lays a button over a text view, as a snapping subject: the
# toolkit's accessible hit test names the text view at any point of it (the overlay's first
# child) and passes by the button above it. Once the window is mapped, the script writes
# where GTK laid the two out in the window (written whole, then renamed), one line each:
#   button X Y W H
#   view X Y W H
#   gtk_overlay.py TITLE OUT
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, out = sys.argv[1], sys.argv[2]

win = Gtk.Window(title=title)
win.set_default_size(600, 400)
win.move(200, 150)
overlay = Gtk.Overlay()
view = Gtk.TextView()
view.get_buffer().set_text("\n".join(f"Line {i}" for i in range(1, 9)))
overlay.add(view)
button = Gtk.Button(label="Overlaid button")
button.set_halign(Gtk.Align.END)
button.set_valign(Gtk.Align.START)
button.set_margin_top(30)
button.set_margin_end(40)
overlay.add_overlay(button)
win.add(overlay)
win.connect("destroy", Gtk.main_quit)


def in_window(widget):
    x, y = widget.translate_coordinates(win, 0, 0)
    a = widget.get_allocation()
    return f"{x} {y} {a.width} {a.height}"


def write_places():
    with open(out + ".part", "w") as f:
        f.write(f"button {in_window(button)}\nview {in_window(view)}\n")
    os.rename(out + ".part", out)
    return False


win.connect("map-event", lambda *_: GLib.idle_add(write_places) and False)
win.show_all()
Gtk.main()
