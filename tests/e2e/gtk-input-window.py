#!/usr/bin/python3
# A GTK 3 window that reports the input it receives, for the end-to-end input cases: an entry with
# the keyboard focus and a click area. Prints one line per event on standard output:
#   ready X Y W H       the window is shown and focused; the click area's screen rectangle
#   text T              the entry's text after a change
#   press B X Y         button B went down at screen position X, Y
#   release B X Y       button B went up
# Reads commands on standard input: "clear" empties the entry (answers "text "), "quit".
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="input")
window.move(200, 150)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=10, margin=10)
entry = Gtk.Entry()
area = Gtk.EventBox()
area.set_size_request(400, 200)
area.add(Gtk.Label(label="click here"))
area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK)
box.pack_start(entry, False, False, 0)
box.pack_start(area, False, False, 0)
window.add(box)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_button(_, event):
    if event.type == Gdk.EventType.BUTTON_PRESS:
        say("press %d %d %d" % (event.button, round(event.x_root), round(event.y_root)))
    elif event.type == Gdk.EventType.BUTTON_RELEASE:
        say("release %d %d %d" % (event.button, round(event.x_root), round(event.y_root)))
    return True


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line or line.strip() == "quit":
        Gtk.main_quit()
        return False
    if line.strip() == "clear":
        entry.set_text("")
    return True


def report_ready():
    origin = window.get_window().get_origin()
    x, y = area.translate_coordinates(window, 0, 0)
    say("ready %d %d %d %d" % (origin.x + x, origin.y + y, area.get_allocated_width(), area.get_allocated_height()))
    return False


def on_shown(*_):
    # Without a window manager the window is not active until it is told so.
    window.get_window().focus(Gdk.CURRENT_TIME)
    window.present()
    entry.grab_focus()
    GLib.timeout_add(300, report_ready)


entry.connect("changed", lambda e: say("text " + e.get_text()))
area.connect("button-press-event", on_button)
area.connect("button-release-event", on_button)
window.connect("map-event", on_shown)
window.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
window.show_all()
Gtk.main()
