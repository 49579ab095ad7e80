#!/usr/bin/python3
# A plain GTK 3 text view as a scrolling-capture subject: a 600x400 window with a
# Gtk.ScrolledWindow holding a Gtk.TextView of numbered lines. Before it shows, it writes the
# exact reference of its document: the same buffer in a Gtk.OffscreenWindow as tall as the
# whole document, as a PNG (written whole, then renamed).
#   gtk_text_view.py TITLE REFERENCE.png LINES
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title, reference, lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
text = "\n".join(f"Line {i:03d}: the quick brown fox jumps over the lazy dog" for i in range(1, lines + 1))

buffer = Gtk.TextBuffer()
buffer.set_text(text)

win = Gtk.Window(title=title)
win.set_default_size(600, 400)
scroller = Gtk.ScrolledWindow()
view = Gtk.TextView(buffer=buffer)
view.set_editable(False)
view.set_cursor_visible(False)
scroller.add(view)
win.add(scroller)
win.connect("destroy", Gtk.main_quit)


def write_reference(width):
    off = Gtk.OffscreenWindow()
    full = Gtk.TextView(buffer=buffer)
    full.set_editable(False)
    full.set_cursor_visible(False)
    full.set_size_request(width, -1)
    off.add(full)
    off.show_all()
    # A text view lays its lines out bit by bit in idle time: wait until the off-screen one
    # is as tall as the scrolled view's whole range says the document is.
    adj = scroller.get_vadjustment()
    while True:
        while Gtk.events_pending():
            Gtk.main_iteration()
        upper = int(adj.get_upper())
        if upper > adj.get_page_size() and off.get_allocated_height() == upper:
            break
        Gtk.main_iteration_do(True)
    pixbuf = off.get_pixbuf()
    pixbuf.savev(reference + ".part", "png", [], [])
    os.rename(reference + ".part", reference)


def on_mapped(*_):
    # The reference is as wide as the view on the screen.
    GLib.idle_add(lambda: write_reference(view.get_allocated_width()) and False)


win.connect("map-event", on_mapped)
win.show_all()
Gtk.main()
