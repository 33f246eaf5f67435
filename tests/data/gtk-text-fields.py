#!/usr/bin/python3
# A GTK 3 window with three text fields for the text-focus tests: an entry, a password entry and a
# multi-line text view. Reads one command a line on standard input and answers one line:
#   focus entry|password|text   give that field the keyboard focus          -> "ok" once the
#                               window is active and the field has the focus, "not focused" if
#                               that does not happen within 15 s
#   caret entry|text N          put that field's caret at offset N          -> "ok"
#   move X Y                    move the window to screen position X, Y     -> "ok"
#   rect entry|password|text    the field's screen rectangle "x y w h"
#   lineheight                  the height of the text view's first line
#   quit
# Prints "ready" once the window is shown and active (or "not active" after 15 s).
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="text fields")
window.move(100, 80)
grid = Gtk.Grid(row_spacing=12, column_spacing=12, margin=20)
entry = Gtk.Entry(text="hello entry")
entry.set_size_request(360, -1)
password = Gtk.Entry(text="secret", visibility=False)
view = Gtk.TextView()
view.get_buffer().set_text("first line\nsecond line\nthird line")
view.set_size_request(360, 120)
grid.attach(entry, 0, 0, 1, 1)
grid.attach(password, 0, 1, 1, 1)
grid.attach(view, 0, 2, 1, 1)
window.add(grid)
fields = {"entry": entry, "password": password, "text": view}


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def rect_of(widget):
    origin = window.get_window().get_origin()
    x, y = widget.translate_coordinates(window, 0, 0)
    return "%d %d %d %d" % (origin.x + x, origin.y + y, widget.get_allocated_width(), widget.get_allocated_height())


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    words = line.split()
    if not words:
        return True
    command = words[0]
    if command == "focus":
        field = fields[words[1]]
        field.grab_focus()
        # The window may have lost the X input focus to a window that went away meanwhile. The
        # answer waits for the X server's focus to land, on a busy machine too.
        when_active(lambda: field.has_focus(), "ok", "not focused")
    elif command == "caret":
        field = fields[words[1]]
        if isinstance(field, Gtk.Entry):
            field.set_position(int(words[2]))
        else:
            buffer = field.get_buffer()
            buffer.place_cursor(buffer.get_iter_at_offset(int(words[2])))
        answer("ok")
    elif command == "move":
        window.move(int(words[1]), int(words[2]))
        answer("ok")
    elif command == "rect":
        answer(rect_of(fields[words[1]]))
    elif command == "lineheight":
        _, height = view.get_line_yrange(view.get_buffer().get_start_iter())
        answer("%d" % height)
    elif command == "quit":
        Gtk.main_quit()
        return False
    else:
        answer("unknown")
    return True


def when_active(condition, done, failed):
    """Answers `done` once the window is active and `condition()` holds, asking the X server for
    the input focus again now and then meanwhile; `failed` after 15 s."""
    start = GLib.get_monotonic_time()
    state = {"ticks": 0}

    def check():
        if window.is_active() and condition():
            answer(done)
            return False
        if state["ticks"] % 50 == 0:
            # Without a window manager the window is not active until it is told so.
            window.get_window().focus(Gdk.CURRENT_TIME)
        state["ticks"] += 1
        if GLib.get_monotonic_time() - start > 15_000_000:
            answer(failed)
            return False
        return True

    GLib.timeout_add(10, check)


shown = False


def on_shown(*_):
    global shown
    if shown:
        return
    shown = True
    window.present()
    when_active(lambda: True, "ready", "not active")


window.connect("map-event", on_shown)
window.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
window.show_all()
Gtk.main()
