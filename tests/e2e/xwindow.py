"""Asking an X11 window to close, as a window manager's close button does: every
top-level window of a program, or only its dialogs.

There is no window manager under Xvfb, so the test sends the WM_DELETE_WINDOW
message itself, through Xlib (libX11 is already there under GTK).
"""
import ctypes
import ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

# A window may go between listing it and reading it: Xlib's default handler would end
# the whole test run on that error; a failed read is taken as no value.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler(_ignore_errors)

_CLIENT_MESSAGE = 33
_XA_ATOM = 4
_XA_CARDINAL = 6


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("message", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _windows(display, window):
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not _x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                           ctypes.byref(count)):
        return []
    found = [children[i] for i in range(count.value)]
    if children:
        _x11.XFree(children)
    return found


def _first_of(display, window, atom, kind_wanted):
    """The first 32-bit value of a window's property, or None."""
    kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if _x11.XGetWindowProperty(display, window, atom, 0, 1, 0, kind_wanted, ctypes.byref(kind), ctypes.byref(size),
                               ctypes.byref(count), ctypes.byref(left), ctypes.byref(data)) != 0 or not data.value:
        return None
    try:
        return ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[0] if count.value == 1 and size.value == 32 else None
    finally:
        _x11.XFree(data.value)


def _pid_of(display, window, atom):
    """The _NET_WM_PID that GTK sets on its top-level windows, or None."""
    return _first_of(display, window, atom, _XA_CARDINAL)


def _is_dialog(display, window):
    """Whether the window says it is a dialog (a file chooser's or a dialog's own popups
    are windows of other kinds)."""
    kind = _first_of(display, window, _x11.XInternAtom(display, b"_NET_WM_WINDOW_TYPE", 0), _XA_ATOM)
    return kind is not None and kind == _x11.XInternAtom(display, b"_NET_WM_WINDOW_TYPE_DIALOG", 0)


def _top_levels(pid, only_dialogs, act):
    """Calls act(display, window) on each top-level window of process `pid` (only its
    dialogs when asked); how many there were."""
    display = _x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        wm_pid = _x11.XInternAtom(display, b"_NET_WM_PID", 0)
        found = 0
        for window in _windows(display, _x11.XDefaultRootWindow(display)):
            if _pid_of(display, window, wm_pid) != pid or (only_dialogs and not _is_dialog(display, window)):
                continue
            act(display, window)
            found += 1
        _x11.XFlush(display)
        return found
    finally:
        _x11.XCloseDisplay(display)


def _send_delete(display, window):
    protocols = _x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event = _Event()
    event.message = _ClientMessage(type=_CLIENT_MESSAGE, window=window, message_type=protocols, format=32)
    event.message.data[0] = _x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    _x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))


def close_window(pid):
    """Sends WM_DELETE_WINDOW to every top-level window of process `pid`; how many got it."""
    return _top_levels(pid, False, _send_delete)


def dialogs(pid):
    """How many dialogs process `pid` has open."""
    return _top_levels(pid, True, lambda display, window: None)


def close_dialogs(pid):
    """Sends WM_DELETE_WINDOW to every dialog of process `pid`, as its title bar's close
    button would (a dialog answers it as cancelled); how many got it."""
    return _top_levels(pid, True, _send_delete)
