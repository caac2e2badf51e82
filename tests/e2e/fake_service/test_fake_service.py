"""The fake cloud service checked on its own, so the end-to-end scenarios can trust it."""

import asyncio
import http.server
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

import websockets

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from fake_service.service import FakeService, LOGIN_PATH  # noqa: E402

XDG_OPEN = pathlib.Path(__file__).resolve().parent / "xdg-open"


def post_json(url, body):
    req = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=10) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as err:
        return err.code, err.read()


class RestTest(unittest.TestCase):
    def setUp(self):
        self.service = FakeService().start()
        self.addCleanup(self.service.stop)
        self.acct = self.service.account

    def test_sign_in_route(self):
        url = self.service.base_url + LOGIN_PATH
        status, body = post_json(url, {"username": self.acct.username,
                                       "password": self.acct.password})
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {
            "success": True, "client_id": "client_e2e_42", "socket_token": "tok-e2e-7f3a",
            "user_display_name": "Ada Shop", "user_email": "shop@example.com"})
        status, body = post_json(url, {"username": self.acct.username, "password": "nope"})
        self.assertEqual((status, json.loads(body)["message"]),
                         (403, "The username or password you entered is incorrect."))
        self.service.login_failure = (500, b"<html>down</html>", "text/html")
        self.assertEqual(post_json(url, {"username": "a", "password": "b"}),
                         (500, b"<html>down</html>"))
        sent = [json.loads(r.body) for r in self.service.requests(LOGIN_PATH)]
        self.assertEqual(sent[1], {"username": "shop@example.com", "password": "nope"})
        self.assertEqual(len(sent), 3)

    def test_files(self):
        url = self.service.add_file("/files/a.png", b"\x89PNG....", "image/png")
        with urllib.request.urlopen(url, timeout=10) as answer:
            self.assertEqual((answer.status, answer.read()), (200, b"\x89PNG...."))
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(self.service.base_url + "/files/none.pdf", timeout=10)
        self.assertEqual(caught.exception.code, 404)

    def test_browser_sign_in_reaches_the_listener(self):
        seen = []

        class Listener(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                body = b"<title>Corvanta Login Success</title>"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        listener = http.server.HTTPServer(("127.0.0.1", 0), Listener)
        thread = threading.Thread(target=listener.handle_request, daemon=True)
        thread.start()
        port = listener.server_address[1]
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "opened.jsonl")
            page = f"{self.service.base_url}/wp-json/tovrin-auth/v1/google-login?tq_port={port}"
            env = dict(os.environ, HOLLIN_E2E_OPENED_LOG=log)
            for url in (page, "https://example.com/api/"):
                subprocess.run([str(XDG_OPEN), url], env=env, check=True, timeout=20)
            thread.join(10)
            listener.server_close()
            records = [json.loads(line) for line in open(log, encoding="utf-8")]
        self.assertEqual(seen, ["/?client_id=client_e2e_42&token=tok-e2e-7f3a"])
        self.assertEqual([r["event"] for r in records], ["open", "redirect", "done", "open"])
        self.assertEqual((records[2]["status"], records[2]["body"]),
                         (200, "<title>Corvanta Login Success</title>"))
        self.assertEqual(records[3]["url"], "https://example.com/api/")
        self.assertEqual(self.service.requests()[0].query, {"tq_port": str(port)})


class BrokerTest(unittest.TestCase):
    def setUp(self):
        self.service = FakeService().start()
        self.addCleanup(self.service.stop)
        base = self.service.base_url.replace("http://", "ws://")
        self.good = f"{base}/tq-broker/?client_id=client_e2e_42&token=tok-e2e-7f3a"

    def run_client(self, coro):
        return asyncio.run(asyncio.wait_for(coro, 20))

    def test_bad_token_gets_error_then_close(self):
        async def client():
            async with websockets.connect(self.good.replace("tok-e2e-7f3a", "wrong")) as ws:
                first = json.loads(await ws.recv())
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()
                return first, ws.close_code, ws.close_reason
        first, code, reason = self.run_client(client())
        self.assertEqual(first, {"type": "error", "code": "auth_failed",
                                 "message": "Invalid client credentials."})
        self.assertEqual((code, reason), (4001, "Authentication failed"))

    def test_records_frames_answers_pings_and_pushes(self):
        svc = self.service

        async def client():
            async with websockets.connect(self.good) as ws:
                await ws.send(json.dumps({"type": "register", "client_id": "client_e2e_42"}))
                await ws.send(json.dumps({"type": "ping"}))
                pong = json.loads(await ws.recv())
                svc.answer_pings = False
                await ws.send(json.dumps({"type": "ping"}))
                await ws.send("not json")
                conn = svc.connections()[0]
                await asyncio.get_running_loop().run_in_executor(
                    None, lambda: svc.wait_for(lambda: len(svc.frames(conn)) == 4))
                await asyncio.get_running_loop().run_in_executor(
                    None, svc.send, conn, {"type": "print_job", "job_id": 7})
                pushed = json.loads(await ws.recv())
                await asyncio.get_running_loop().run_in_executor(
                    None, svc.close, conn, 4000, "maintenance")
                with self.assertRaises(websockets.ConnectionClosed):
                    await ws.recv()
                return pong, pushed, ws.close_code, ws.close_reason

        pong, pushed, code, reason = self.run_client(client())
        self.assertEqual(pong, {"type": "pong"})
        # Silent after the second ping: the next message is the pushed job.
        self.assertEqual(pushed, {"type": "print_job", "job_id": 7})
        self.assertEqual((code, reason), (4000, "maintenance"))
        conn = svc.connections()[0]
        self.assertEqual(conn.query, {"client_id": "client_e2e_42", "token": "tok-e2e-7f3a"})
        self.assertEqual(svc.frames(conn), [
            {"type": "register", "client_id": "client_e2e_42"}, {"type": "ping"},
            {"type": "ping"}, "not json"])
        self.assertEqual(conn.close_code, 4000)

    def test_refused_upgrade(self):
        self.service.refuse_status = 403

        async def client():
            with self.assertRaises(websockets.InvalidStatusCode) as caught:
                await websockets.connect(self.good)
            return caught.exception.status_code
        self.assertEqual(self.run_client(client()), 403)
        self.assertEqual(len(self.service.connections()), 1)


if __name__ == "__main__":
    unittest.main()
