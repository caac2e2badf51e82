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
