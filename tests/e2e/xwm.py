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
