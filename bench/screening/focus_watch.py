# Waits for named windows to take the keyboard focus and prints when, on CLOCK_MONOTONIC (the clock of
# Node's process.hrtime), so a switch can be timed without starting a process per poll.
# Reads one window name per line; answers "<name> <nanoseconds>" once that window has the focus.
import ctypes
import sys
import time

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFree.argtypes = [ctypes.c_void_p]
# A window vanishing while it is looked at is not a reason to end.
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x.XSetErrorHandler(HANDLER)
dpy = x.XOpenDisplay(None)
if not dpy:
    sys.exit("cannot open the display")


def focused_name():
    w, revert = ctypes.c_ulong(), ctypes.c_int()
    x.XGetInputFocus(dpy, ctypes.byref(w), ctypes.byref(revert))
    win = w.value
    while win > 1:
        name = ctypes.c_char_p()
        if x.XFetchName(dpy, win, ctypes.byref(name)) and name.value:
            text = name.value.decode("utf-8", "replace")
            x.XFree(name)
            return text
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
        if not x.XQueryTree(dpy, win, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                            ctypes.byref(count)):
            return ""
        if children.value:
            x.XFree(children)
        if parent.value == root.value:
            return ""
        win = parent.value
    return ""


for line in sys.stdin:
    target = line.strip()
    while focused_name() != target:
        time.sleep(0.001)
    print(target, time.monotonic_ns(), flush=True)
