"""A document host on 127.0.0.1 that answers 200 at once and then sends its
body one byte every 0.9 s: fast enough for any low-speed limit, too slow to
ever finish a test. Each connection has its own thread; stop() ends them."""

import socket
import threading

BYTE_EVERY = 0.9
BODY_BYTES = 400  # about six minutes: longer than any test waits


class SlowHost:
    def __init__(self):
        self._server = socket.create_server(("127.0.0.1", 0))
        self._server.settimeout(0.2)
        self.port = self._server.getsockname()[1]
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self.requests = 0
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    def url(self, path="/slow.pdf"):
        return f"http://127.0.0.1:{self.port}{path}"

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._trickle, args=(conn,), daemon=True)
            with self._lock:
                self._threads.append(thread)
            thread.start()

    def _trickle(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                conn.recv(65536)  # the request head; its content does not matter
                with self._lock:
                    self.requests += 1
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                             b"Content-Length: %d\r\n\r\n" % BODY_BYTES)
                for _ in range(BODY_BYTES):
                    if self._stopping.wait(BYTE_EVERY):
                        return
                    conn.sendall(b"%")
            except OSError:
                return  # the client gave up

    def stop(self):
        self._stopping.set()
        self._server.close()
        with self._lock:
            threads = list(self._threads)
        for thread in threads:
            thread.join(10)
