"""Tests of demo/server.py, the stand-in hosted application the whole-program tests use.

Runs the real server as a process on free ports and talks HTTP to it:
    python3 tests/harness/demo_server_test.py
"""

import http.client
import os
import queue
import re
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = os.path.join(ROOT, "demo", "server.py")


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Demo:
    """The server, started with `options`, on free ports."""

    def __init__(self, *options):
        self.process = subprocess.Popen(
            [sys.executable, "-u", SERVER, "--port", "0", "--other-port", "0", *options],
            stderr=subprocess.PIPE, text=True)
        first = self.process.stderr.readline()
        found = re.search(r"listening on http://localhost:(\d+) \(another origin: "
                          r"http://localhost:(\d+)\)", first)
        if not found:
            self.stop()
            raise AssertionError(f"the server did not start: {first!r}")
        self.port, self.other_port = int(found[1]), int(found[2])

    def url(self, path, host="127.0.0.1", port=None):
        return f"http://{host}:{port or self.port}{path}"

    def get(self, path, **where):
        """(status, headers, body) of a GET; no redirects are followed."""
        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        opener = urllib.request.build_opener(NoRedirect)
        try:
            with opener.open(self.url(path, **where), timeout=10) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def log(self):
        """The request log written so far, after the server has stopped."""
        self.stop()
        return self.process.stderr.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class PagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()
        cls.demo.process.stderr.close()

    def test_addresses_pelko_relies_on(self):
        cases = [
            # path, status, content type, a text the body holds
            ("/api/health", 200, "text/plain", b"ok"),
            ("/app", 200, "text/html", b"/static/app.js"),
            ("/app/", 200, "text/html", b"/static/app.js"),
            ("/app/events/1700000000000", 200, "text/html", b"/static/event.js"),
            ("/app/settings/display", 200, "text/html", b"/static/settings.js"),
            ("/signin", 200, "text/html", b"/static/signin.js"),
            ("/test/invoke?cmd=stop_transcription", 200, "text/html", b"test-invoke.js"),
            ("/test/echo", 200, "text/html", b"__pelkoSeenAtStart"),
            ("/test/hostile?attack=forged-call", 200, "text/html", b"test-hostile.js"),
            ("/static/test-hostile.js", 200, "text/javascript", b"pelko:call"),
            ("/test/links", 200, "text/html", b"test-links.js"),
            ("/static/app.js", 200, "text/javascript", b"set_menu_bar_state"),
            ("/static/style.css", 200, "text/css", b"--background"),
            ("/", 302, "text/plain", b""),
            ("/apps", 404, "text/html", b"Not found"),
            ("/app/events/abc", 404, "text/html", b"Not found"),
            ("/app/settings", 404, "text/html", b"Not found"),
            ("/static/../server.py", 404, "text/html", b"Not found"),
            ("/static/%2e%2e/server.py", 404, "text/html", b"Not found"),
            ("/static/missing.js", 404, "text/html", b"Not found"),
        ]
        for path, status, content_type, text in cases:
            with self.subTest(path=path):
                got_status, headers, body = self.demo.get(path)
                self.assertEqual(got_status, status)
                self.assertTrue(headers["Content-Type"].startswith(content_type),
                                headers["Content-Type"])
                self.assertIn(text, body)
                self.assertEqual(headers["Cache-Control"], "no-store")

    def test_sandbox_query_puts_a_test_page_in_a_sandbox(self):
        cases = [
            # path, Content-Security-Policy (None: no such header)
            ("/test/invoke?sandbox=1", "sandbox allow-scripts"),
            ("/test/frame?frame=same&sandbox=1", "sandbox allow-scripts"),
            ("/test/hostile?sandbox=1", "sandbox allow-scripts"),
            ("/test/invoke", None),
            ("/test/invoke?sandbox=0", None),
            # Only the test pages: the application's own pages are never sandboxed.
            ("/app?sandbox=1", None),
            ("/signin?sandbox=1", None),
        ]
        for path, policy in cases:
            with self.subTest(path=path):
                status, headers, _ = self.demo.get(path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Security-Policy"], policy)

    def test_root_leads_to_the_app(self):
        _, headers, _ = self.demo.get("/")
        self.assertEqual(headers["Location"], "/app")

    def test_the_other_port_serves_the_same_pages(self):
        status, _, body = self.demo.get("/test/invoke", port=self.demo.other_port)
        self.assertEqual(status, 200)
        self.assertIn(b"test-invoke.js", body)

    def test_the_frame_page_knows_the_other_port(self):
        _, _, body = self.demo.get("/test/frame")
        self.assertIn(f'content="{self.demo.other_port}"'.encode(), body)

    @unittest.skipUnless(has_ipv6_loopback(), "no IPv6 loopback here")
    def test_localhost_answers_on_both_loopbacks(self):
        # WebKit may try ::1 first for "localhost"; a server on 127.0.0.1 alone would then
        # depend on the fallback.
        for host in ("127.0.0.1", "[::1]"):
            with self.subTest(host=host):
                self.assertEqual(self.demo.get("/api/health", host=host)[0], 200)

    def test_files_are_downloads(self):
        cases = [
            # path, Content-Disposition, content type, body length (None: any)
            ("/api/files/agenda.txt",
             "attachment; filename=\"agenda.txt\"; filename*=UTF-8''agenda.txt",
             "text/plain; charset=utf-8", None),
            ("/api/files/%E8%AD%B0%E4%BA%8B%E9%8C%B2.txt",
             "attachment; filename=\"___.txt\"; filename*=UTF-8''%E8%AD%B0%E4%BA%8B%E9%8C%B2.txt",
             "text/plain; charset=utf-8", None),
            ("/api/files/data.bin?size=100000",
             "attachment; filename=\"data.bin\"; filename*=UTF-8''data.bin",
             "application/octet-stream", 100000),
            ("/api/files/empty.bin?size=0",
             "attachment; filename=\"empty.bin\"; filename*=UTF-8''empty.bin",
             "application/octet-stream", 0),
            # A hostile name is sent as it is: pelko must make it safe itself.
            ("/api/files/a.txt?filename=..%2F..%2Fevil.sh",
             "attachment; filename=\"../../evil.sh\"; filename*=UTF-8''..%2F..%2Fevil.sh",
             "text/plain; charset=utf-8", None),
            ("/api/files/a.txt?filename=%22q%22%5C.txt",
             "attachment; filename=\"_q__.txt\"; filename*=UTF-8''%22q%22%5C.txt",
             "text/plain; charset=utf-8", None),
            # One segment to pelko, as the name "a/b" for the download.
            ("/api/files/a%2Fb",
             "attachment; filename=\"a/b\"; filename*=UTF-8''a%2Fb",
             "application/octet-stream", None),
            ("/api/files/page.html?inline=1", None, "text/html; charset=utf-8", None),
        ]
        for path, disposition, content_type, length in cases:
            with self.subTest(path=path):
                status, headers, body = self.demo.get(path)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Disposition"], disposition)
                self.assertEqual(headers["Content-Type"], content_type)
                self.assertEqual(int(headers["Content-Length"]), len(body))
                if length is not None:
                    self.assertEqual(len(body), length)

    def test_a_file_name_cannot_add_header_lines(self):
        status, headers, _ = self.demo.get("/api/files/a.txt?filename=x%0D%0AX-Injected:%201")
        self.assertEqual(status, 200)
        self.assertIsNone(headers["X-Injected"])
        self.assertNotIn("\n", headers["Content-Disposition"])

    def test_a_file_can_end_part_way(self):
        # The whole length is announced; the connection ends after dropAfter bytes.
        with socket.create_connection(("127.0.0.1", self.demo.port), timeout=10) as s:
            s.sendall(b"GET /api/files/a.txt?size=1000&dropAfter=100 HTTP/1.1\r\n"
                      b"Host: localhost\r\n\r\n")
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        self.assertIn(b"Content-Length: 1000", head)
        self.assertIn(b"Content-Disposition: attachment", head)
        self.assertEqual(len(body), 100)
        # A dropAfter at or past the end sends all of it.
        self.assertEqual(len(self.demo.get("/api/files/a.txt?size=50&dropAfter=50")[2]), 50)

    def test_bad_file_addresses(self):
        for path, status in [("/api/files/", 404), ("/api/files/a/b", 404),
                             ("/api/files/a?size=-1", 400),
                             ("/api/files/a?size=x", 400), ("/api/files/a?size=67108865", 400)]:
            with self.subTest(path=path):
                self.assertEqual(self.demo.get(path)[0], status)


class HealthTest(unittest.TestCase):
    def test_health_follows_the_command_line_and_the_control_page(self):
        demo = Demo("--health-status", "500")
        try:
            self.assertEqual(demo.get("/api/health")[0], 500)
            status, _, body = demo.get("/test/control?healthStatus=204")
            self.assertEqual(status, 200)
            self.assertIn(b'"healthStatus": 204', body)
            self.assertEqual(demo.get("/api/health")[0], 204)
            self.assertEqual(demo.get("/test/control?healthStatus=99")[0], 400)
            self.assertEqual(demo.get("/api/health")[0], 204)
        finally:
            demo.stop()
            demo.process.stderr.close()

    def test_a_dropped_health_check_gets_no_answer(self):
        demo = Demo("--health-drop")
        try:
            with self.assertRaises((urllib.error.URLError, ConnectionError,
                                    http.client.HTTPException)):
                demo.get("/api/health")
            # Everything else still answers, and the drop can be switched off.
            self.assertEqual(demo.get("/app")[0], 200)
            demo.get("/test/control?healthDrop=0")
            self.assertEqual(demo.get("/api/health")[0], 200)
        finally:
            demo.stop()
            demo.process.stderr.close()


class LogTest(unittest.TestCase):
    def test_one_line_per_request_and_page_notes_cannot_forge_lines(self):
        demo = Demo()
        demo.get("/app")
        demo.get("/api/log?event=app%20ready%0Ademo%201:%20forged")
        log = demo.log()
        demo.process.stderr.close()
        lines = log.splitlines()
        self.assertIn(f'demo {demo.port}: "GET /app HTTP/1.1" 200 -', lines)
        self.assertIn(f"demo {demo.port}: page: app ready?demo 1: forged", lines)
        self.assertFalse(any(line.startswith("demo 1:") for line in lines))

    def test_log_times_are_monotonic_seconds(self):
        before = time.monotonic()
        demo = Demo("--log-times")
        demo.get("/api/health")
        demo.get("/app")
        after = time.monotonic()
        log = demo.log()
        demo.process.stderr.close()
        found = re.findall(rf'^demo {demo.port}: \[(\d+\.\d{{6}})\] "GET (\S+) HTTP/1.1" 200 -$',
                           log, re.MULTILINE)
        self.assertEqual([path for _, path in found], ["/api/health", "/app"])
        times = [float(when) for when, _ in found]
        self.assertLessEqual(before, times[0])
        self.assertLessEqual(times[0], times[1])
        self.assertLessEqual(times[1], after)



class SlowDownloadTest(unittest.TestCase):
    """/test/slow-download: a download that is still arriving while a test acts."""

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()

    @classmethod
    def tearDownClass(cls):
        cls.demo.stop()
        cls.demo.process.stderr.close()

    def test_headers_and_length(self):
        cases = [
            # query, file name in the header, length
            ("?ms=0&size=5000&name=part.bin", "part.bin", 5000),
            ("?ms=100&size=7", "slow-download.bin", 7),
            ("?ms=0&size=0", "slow-download.bin", 0),
            # Out of range or not a number: bounded, or the default.
            ("?ms=-5&size=-1", "slow-download.bin", 0),
            ("?ms=x&size=x", "slow-download.bin", 65536),
            ("?ms=0&size=9&name=a%22b%0D%0AX-Injected:%201", "a_b__X-Injected: 1", 9),
        ]
        for query, name, length in cases:
            with self.subTest(query=query):
                status, headers, body = self.demo.get("/test/slow-download" + query)
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Disposition"], f'attachment; filename="{name}"')
                self.assertEqual(headers["Content-Type"], "application/octet-stream")
                self.assertEqual(int(headers["Content-Length"]), length)
                self.assertEqual(len(body), length)
                self.assertIsNone(headers["X-Injected"])

    def test_other_requests_are_answered_while_it_runs(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.demo.port, timeout=10)
        try:
            connection.request("GET", "/test/slow-download?ms=60000&size=30000")
            answer = connection.getresponse()
            self.assertEqual(answer.status, 200)
            self.assertEqual(len(answer.read(20)), 20)
            # A minute to go: a server busy with it could not answer within get()'s 10 s.
            self.assertEqual(self.demo.get("/api/health")[0], 200)
        finally:
            connection.close()

class SlowDownloadLogTest(unittest.TestCase):
    def test_the_log_says_whether_all_of_it_was_sent(self):
        demo = Demo()
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(line) for line in demo.process.stderr],
                                  daemon=True)
        reader.start()

        def wait_for(pattern):
            while True:
                line = lines.get(timeout=20)
                if re.search(pattern, line):
                    return line

        try:
            demo.get("/test/slow-download?ms=0&size=321")
            wait_for(r'"GET /test/slow-download\?ms=0&size=321 HTTP/1.1" sent 321 bytes$')
            # A client that goes away after the first bytes.
            with socket.create_connection(("127.0.0.1", demo.port), timeout=10) as s:
                s.sendall(b"GET /test/slow-download?ms=3000&size=60000 HTTP/1.1\r\n"
                          b"Host: localhost\r\n\r\n")
                self.assertTrue(s.recv(100))
            line = wait_for(r'"GET /test/slow-download\?ms=3000&size=60000 HTTP/1.1" (sent|stopped)')
            self.assertRegex(line, r"stopped after \d+ bytes$")
        finally:
            demo.stop()
            reader.join(timeout=10)
            demo.process.stderr.close()

if __name__ == "__main__":
    unittest.main(verbosity=2)
