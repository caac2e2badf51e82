"""What a window manager would send, for an X display without one."""


def send_close_request(window_id):
    """The WM_DELETE_WINDOW client message a window manager sends when the
    user clicks the frame's close button."""
    from Xlib import X, display, protocol
    disp = display.Display()
    try:
        win = disp.create_resource_object("window", window_id)
        protocols = disp.intern_atom("WM_PROTOCOLS")
        delete = disp.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=win, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        win.send_event(event, event_mask=X.NoEventMask)
        # A round trip, not a flush: a request still unread when the
        # connection closes can be dropped by the server.
        disp.sync()
    finally:
        disp.close()


def mapped_window_of(pid):
    """The id of a shown top-level window of process `pid` (by _NET_WM_PID),
    or None."""
    from Xlib import X, display
    disp = display.Display()
    try:
        pid_atom = disp.intern_atom("_NET_WM_PID")
        for win in disp.screen().root.query_tree().children:
            prop = win.get_full_property(pid_atom, X.AnyPropertyType)
            if (prop and prop.value and prop.value[0] == pid
                    and win.get_attributes().map_state == X.IsViewable):
                return win.id
        return None
    finally:
        disp.close()


def input_focus():
    """The X window that holds the keyboard focus (an id; 0 or 1 for none or
    the pointer root). Without a window manager, GTK gives the focus to a
    window it presents itself."""
    from Xlib import display
    disp = display.Display()
    try:
        focus = disp.get_input_focus().focus
        return focus if isinstance(focus, int) else focus.id
    finally:
        disp.close()


class RootMessages:
    """Records the client messages sent to the root window: the requests a
    window manager would carry out (_NET_WM_STATE to maximise,
    _NET_WM_MOVERESIZE to move, ...). Only listens; it never redirects."""

    def __init__(self):
        from Xlib import X, display
        self._disp = display.Display()
        self._disp.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self._disp.sync()
        self._seen = []

    def messages(self):
        """[(window id, message type name, 32-bit data)] received so far."""
        from Xlib import X
        while self._disp.pending_events():
            event = self._disp.next_event()
            if event.type == X.ClientMessage:
                name = self._disp.get_atom_name(event.client_type)
                self._seen.append((event.window.id, name, list(event.data[1])))
        return list(self._seen)

    def atom(self, name):
        return self._disp.intern_atom(name)

    def close(self):
        self._disp.close()


# Keysyms of the keys typed besides printable ASCII (whose keysym is its code).
KEY_RETURN, KEY_ESCAPE, KEY_CONTROL, KEY_SHIFT = 0xFF0D, 0xFF1B, 0xFFE3, 0xFFE1


def type_into_window(window_id, text="", control_keys="", end_key=None):
    """Types as a user would, through the XTEST extension: gives `window_id`
    the keyboard focus, presses each Ctrl+<key> of `control_keys`, types
    `text` (printable ASCII; shifted characters with Shift) and then the
    keysym `end_key` (KEY_RETURN, KEY_ESCAPE), if given."""
    from Xlib import X, display
    from Xlib.ext import xtest
    disp = display.Display()
    try:
        def keycode(keysym):
            for code, index in disp.keysym_to_keycodes(keysym):
                return code, index == 1
            raise ValueError(f"no key for keysym {keysym:#x}")

        def tap(keysym, *modifiers):
            code, shifted = keycode(keysym)
            held = [keycode(m)[0] for m in modifiers] + ([keycode(KEY_SHIFT)[0]] if shifted else [])
            for mod in held:
                xtest.fake_input(disp, X.KeyPress, mod)
            xtest.fake_input(disp, X.KeyPress, code)
            xtest.fake_input(disp, X.KeyRelease, code)
            for mod in reversed(held):
                xtest.fake_input(disp, X.KeyRelease, mod)
            disp.sync()

        window = disp.create_resource_object("window", window_id)
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        disp.sync()
        for key in control_keys:
            tap(ord(key), KEY_CONTROL)
        for char in text:
            if not 0x20 <= ord(char) <= 0x7E:
                raise ValueError(f"cannot type {char!r}")
            tap(ord(char))
        if end_key is not None:
            tap(end_key)
    finally:
        disp.close()
