"""A stand-in for the Corvanta cloud service on 127.0.0.1, for end-to-end tests.

One port serves what the app reaches under its service address: the password
sign-in route, the browser sign-in pages (which send the browser back to the
app's loopback listener), plain files for `*_uri` jobs, and the broker
WebSocket at /tq-broker/.

The service runs on an asyncio loop in a background thread; the test talks to
it through the thread-safe methods of `FakeService`. Every wait is bounded.

The `websockets` server only speaks GET, so a small front server reads each
request head itself: plain HTTP is answered here, WebSocket upgrades for
/tq-broker/ are piped to a private `websockets` server on a second loopback
port.
"""

import asyncio
import http
import json
import threading
import time
import urllib.parse

import websockets
import websockets.legacy.server

LOOPBACK = "127.0.0.1"
LOGIN_PATH = "/wp-json/tovrin-auth/v1/me"
GOOGLE_PATH = "/wp-json/tovrin-auth/v1/google-login"
PASSKEY_PATH = "/wp-json/tovrin-auth/v1/passkey-login"
BROKER_PATH = "/tq-broker/"
MAX_HEAD = 64 * 1024
MAX_BODY = 16 * 1024 * 1024

REASONS = {200: "OK", 302: "Found", 400: "Bad Request", 401: "Unauthorized",
           403: "Forbidden", 404: "Not Found", 500: "Internal Server Error"}


class Account:
    """The one account the fake service knows."""

    def __init__(self, username="shop@example.com", password="s3cret pass",
                 client_id="client_e2e_42", socket_token="tok-e2e-7f3a",
                 display_name="Ada Shop", email="shop@example.com"):
        self.username = username
        self.password = password
        self.client_id = client_id
        self.socket_token = socket_token
        self.display_name = display_name
        self.email = email


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        parsed = urllib.parse.urlsplit(target)
        self.path = parsed.path
        self.query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        self.headers = headers
        self.body = body

    def __repr__(self):
        return f"Request({self.method} {self.target})"


class Connection:
    """One broker WebSocket as the service saw it."""

    def __init__(self, number, query):
        self.number = number
        self.query = query
        self.frames = []          # every text frame received, parsed (or raw text)
        self.frame_times = []     # time.time() at each frame's arrival, beside it
        self.opened_at = time.monotonic()
        self.closed_at = None
        self.close_code = None
        self.close_reason = None
        self.ws = None

    def __repr__(self):
        return f"Connection(#{self.number} {self.query} frames={len(self.frames)})"


class FakeService:
    """Start with `start()`, stop with `stop()` (or use as a context manager)."""

    def __init__(self, account=None):
        self.account = account or Account()
        self._cond = threading.Condition()
        self._requests = []
        self._connections = []
        self._files = {}
        self.login_failure = None     # (status, body bytes, content type) or None
        self.answer_pings = True
        self.refuse_status = None     # refuse upgrades with this HTTP status
        self.check_credentials = True
        self._loop = None
        self._thread = None
        self.port = None
        self._ws_port = None
        self._front = None
        self._ws_server = None

    # ---- life ------------------------------------------------------------

    def start(self):
        ready = threading.Event()
        failure = []

        def run():
            self._loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self._loop)
            try:
                self._loop.run_until_complete(self._open())
            except Exception as exc:  # reported to start()
                failure.append(exc)
                ready.set()
                return
            ready.set()
            self._loop.run_forever()
            self._loop.run_until_complete(self._close())
            self._loop.close()

        self._thread = threading.Thread(target=run, name="fake-service", daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("fake service did not start within 10 s")
        if failure:
            raise failure[0]
        return self

    def stop(self):
        if self._loop and self._thread and self._thread.is_alive():
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def base_url(self):
        return f"http://{LOOPBACK}:{self.port}"

    async def _open(self):
        self._ws_server = await websockets.serve(
            self._broker, LOOPBACK, 0, ping_interval=None, compression=None,
            process_request=self._check_upgrade)
        self._ws_port = self._ws_server.sockets[0].getsockname()[1]
        self._front = await asyncio.start_server(self._serve, LOOPBACK, 0)
        self.port = self._front.sockets[0].getsockname()[1]

    async def _close(self):
        for conn in self.connections():
            if conn.ws is not None and not conn.ws.closed:
                await conn.ws.close(1001, "service stopping")
        self._front.close()
        self._ws_server.close()
        await self._front.wait_closed()
        await self._ws_server.wait_closed()

    # ---- control interface (any thread) ----------------------------------

    def add_file(self, path, data, content_type="application/octet-stream", status=200):
        with self._cond:
            self._files[path] = (status, data, content_type)
        return self.base_url + path

    def requests(self, path=None):
        with self._cond:
            return [r for r in self._requests if path is None or r.path == path]

    def connections(self):
        with self._cond:
            return list(self._connections)

    def wait_for(self, predicate, timeout=15.0, what="condition"):
        """Waits (bounded) until predicate() returns a truthy value, which it returns."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                value = predicate()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out after {timeout} s waiting for {what}")
                self._cond.wait(min(left, 0.5))

    def wait_for_request(self, path, count=1, timeout=15.0):
        return self.wait_for(
            lambda: (lambda rs: rs if len(rs) >= count else None)(self.requests(path)),
            timeout, f"{count} request(s) to {path}")[count - 1]

    def wait_for_connection(self, count=1, timeout=15.0):
        return self.wait_for(
            lambda: (lambda cs: cs[count - 1] if len(cs) >= count else None)(self.connections()),
            timeout, f"broker connection #{count}")

    def wait_for_frame(self, conn, type_, count=1, timeout=15.0):
        def found():
            with self._cond:
                frames = [f for f in conn.frames if isinstance(f, dict) and f.get("type") == type_]
            return frames[count - 1] if len(frames) >= count else None
        return self.wait_for(found, timeout, f"{count} {type_!r} frame(s) on {conn}")

    def wait_for_close(self, conn, timeout=15.0):
        self.wait_for(lambda: conn.closed_at is not None, timeout, f"close of {conn}")
        return conn

    def frames(self, conn, type_=None):
        with self._cond:
            return [f for f in conn.frames
                    if type_ is None or (isinstance(f, dict) and f.get("type") == type_)]

    def send(self, conn, message):
        """Sends one JSON message (or raw text) to the app over `conn`."""
        text = message if isinstance(message, str) else json.dumps(message)
        self._run(conn.ws.send(text))

    def push_job(self, conn, job_id, title, content_type, content, printer=None):
        """Sends one print_job over `conn` and returns the app's print_status for it."""
        job = {"type": "print_job", "job_id": job_id, "title": title,
               "content_type": content_type, "content": content}
        if printer is not None:
            job["printer_name"] = printer
        self.send(conn, job)

        def reported():
            hits = [f for f in self.frames(conn, "print_status") if f["job_id"] == job_id]
            return hits[0] if hits else None
        return self.wait_for(reported, 30, f"print_status for {job_id}")

    def close(self, conn, code=1000, reason=""):
        self._run(conn.ws.close(code, reason))
        self.wait_for_close(conn)

    def _run(self, coro, timeout=10.0):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    def _notify(self):
        with self._cond:
            self._cond.notify_all()

    # ---- HTTP front --------------------------------------------------------

    async def _serve(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 15)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                asyncio.TimeoutError, ConnectionError):
            writer.close()
            return
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            await self._answer(writer, 400, b"bad request line")
            return
        method, target, _ = parts
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if headers.get("upgrade", "").lower() == "websocket":
            await self._pipe_to_broker(head, reader, writer)
            return
        length = int(headers.get("content-length", "0") or 0)
        if length > MAX_BODY:
            await self._answer(writer, 400, b"body too large")
            return
        body = await reader.readexactly(length) if length else b""
        request = Request(method, target, headers, body)
        with self._cond:
            self._requests.append(request)
            self._cond.notify_all()
        status, payload, ctype, extra = self._route(request)
        await self._answer(writer, status, payload, ctype, extra)

    def _route(self, req):
        if req.path == LOGIN_PATH and req.method == "POST":
            return self._login(req)
        if req.path in (GOOGLE_PATH, PASSKEY_PATH) and req.method == "GET":
            port = req.query.get("tq_port", "")
            if not port.isdigit():
                return 400, b"tq_port missing", "text/plain", {}
            # Signed in within the browser: send it back to the app's listener.
            back = (f"http://{LOOPBACK}:{port}/?" + urllib.parse.urlencode(
                {"client_id": self.account.client_id, "token": self.account.socket_token}))
            return 302, b"", "text/plain", {"Location": back}
        with self._cond:
            found = self._files.get(req.path)
        if found and req.method == "GET":
            status, data, ctype = found
            return status, data, ctype, {}
        return 404, b"<html><body>Not Found</body></html>", "text/html", {}

    def _login(self, req):
        if self.login_failure is not None:
            status, body, ctype = self.login_failure
            return status, body, ctype, {}
        try:
            sent = json.loads(req.body)
        except ValueError:
            return 400, b'{"message":"Bad request body."}', "application/json", {}
        acct = self.account
        if sent.get("username") != acct.username or sent.get("password") != acct.password:
            body = json.dumps({"code": "invalid_credentials",
                               "message": "The username or password you entered is incorrect."})
            return 403, body.encode(), "application/json", {}
        body = json.dumps({"success": True, "client_id": acct.client_id,
                           "socket_token": acct.socket_token,
                           "user_display_name": acct.display_name, "user_email": acct.email})
        return 200, body.encode(), "application/json", {}

    @staticmethod
    async def _answer(writer, status, body, ctype="text/plain", extra=None):
        head = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}",
                f"Content-Type: {ctype}", f"Content-Length: {len(body)}", "Connection: close"]
        head += [f"{k}: {v}" for k, v in (extra or {}).items()]
        try:
            writer.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
            await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    async def _pipe_to_broker(self, head, reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection(LOOPBACK, self._ws_port)
        except OSError:
            writer.close()
            return
        up_writer.write(head)

        async def pump(src, dst):
            try:
                while True:
                    data = await src.read(65536)
                    if not data:
                        break
                    dst.write(data)
                    await dst.drain()
            except (ConnectionError, asyncio.CancelledError):
                pass
            finally:
                try:
                    dst.close()
                except Exception:
                    pass

        await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer))

    # ---- broker ------------------------------------------------------------

    async def _check_upgrade(self, path, headers):
        parsed = urllib.parse.urlsplit(path)
        if parsed.path != BROKER_PATH:
            return http.HTTPStatus.NOT_FOUND, [], b"Not Found"
        if self.refuse_status is not None:
            query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
            with self._cond:
                conn = Connection(len(self._connections) + 1, query)
                conn.closed_at = time.monotonic()
                conn.close_reason = f"refused with HTTP {self.refuse_status}"
                self._connections.append(conn)
                self._cond.notify_all()
            return http.HTTPStatus(self.refuse_status), [], b"Refused"
        return None

    async def _broker(self, ws, path):
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(path).query,
                                            keep_blank_values=True))
        with self._cond:
            conn = Connection(len(self._connections) + 1, query)
            conn.ws = ws
            self._connections.append(conn)
            self._cond.notify_all()
        try:
            if self.check_credentials and (
                    query.get("client_id") != self.account.client_id
                    or query.get("token") != self.account.socket_token):
                await ws.send(json.dumps({"type": "error", "code": "auth_failed",
                                          "message": "Invalid client credentials."}))
                await ws.close(4001, "Authentication failed")
                return
            async for text in ws:
                try:
                    frame = json.loads(text)
                except (ValueError, TypeError):
                    frame = text
                with self._cond:
                    conn.frames.append(frame)
                    conn.frame_times.append(time.time())
                    self._cond.notify_all()
                if isinstance(frame, dict) and frame.get("type") == "ping" and self.answer_pings:
                    await ws.send(json.dumps({"type": "pong"}))
        except websockets.ConnectionClosed:
            pass
        finally:
            with self._cond:
                conn.closed_at = time.monotonic()
                conn.close_code = ws.close_code
                conn.close_reason = ws.close_reason
                self._cond.notify_all()
