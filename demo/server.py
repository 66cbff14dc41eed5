#!/usr/bin/env python3
"""A stand-in for pelko's hosted web application, for running and testing pelko.

    python3 demo/server.py [--port 5173] [--other-port PORT] [--health-status CODE]
                           [--health-delay-ms MS] [--health-drop] [--log-times]

Serves on localhost (127.0.0.1 and, where the machine has it, ::1):

  /api/health            answers 200 (or --health-status), after --health-delay-ms; with
                         --health-drop it closes the connection without an answer
  /app                   the application page: shows pelko's page globals, sends the menu-bar
                         state, starts and stops transcription and shows its messages
  /app/events/ID         an event page (ID is the event's start in ms since the epoch)
  /app/settings/display  the settings page
  /signin                shows the sign-in fields of its fragment (#code=..&state=..)
  /api/files/NAME        a small file, sent as a download (Content-Disposition: attachment);
                         ?size=N bytes, ?inline=1 without attachment, ?filename=X names it X,
                         ?dropAfter=N closes the connection after N bytes of the file
  /api/log?event=TEXT    a page's note, written to the log ("page: TEXT")

Pages for pelko's whole-program tests, under /test/ (see demo/README.md):
  /test/invoke, /test/frame, /test/hostile, /test/links, /test/echo, /test/slow, /test/control
  /test/redirect?to=URL                    a 302 redirect to URL
  /test/slow-download?ms=N&size=M&name=X   a download whose bytes arrive over about N ms
  Any of these pages with ?sandbox=1 is sent with "Content-Security-Policy: sandbox
  allow-scripts": its document gets an opaque origin, as a sandboxed frame's does.

--other-port PORT serves the same pages on a second port: another origin for the tests.
Every request is logged as one line on stderr: demo PORT: "GET /app HTTP/1.1" 200 -
With --log-times each line says when, in seconds of CLOCK_MONOTONIC (the clock that
bench/shell starts the programs by): demo PORT: [12345.678901] "GET /app HTTP/1.1" 200 -
"""

import argparse
import errno
import json
import mimetypes
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
STATIC = os.path.join(HERE, "static")

# Page paths and the file each one serves.
ROUTES = {
    "/app": "app.html",
    "/app/": "app.html",
    "/app/settings/display": "settings.html",
    "/signin": "signin.html",
    "/test/invoke": "test-invoke.html",
    "/test/frame": "test-frame.html",
    "/test/hostile": "test-hostile.html",
    "/test/links": "test-links.html",
    "/test/echo": "test-echo.html",
}
EVENT_PATH = re.compile(r"^/app/events/[0-9]{1,16}$")
STATIC_NAME = re.compile(r"^[a-z0-9][a-z0-9-]*\.(js|css|svg)$")
LARGEST_FILE = 64 * 1024 * 1024


class Health:
    """How /api/health answers; changed by the command line and by /test/control."""

    def __init__(self, status, delay_ms, drop):
        self.lock = threading.Lock()
        self.status = status
        self.delay_ms = delay_ms
        self.drop = drop

    def snapshot(self):
        with self.lock:
            return {"healthStatus": self.status, "healthDelayMs": self.delay_ms,
                    "healthDrop": self.drop}


def ascii_file_name(name):
    """The name for the plain filename= parameter: printable ASCII without quotes."""
    cleaned = "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\' else "_" for c in name)
    return cleaned or "file"


def file_body(name, size):
    """Some text of exactly `size` bytes (or a short note when size is None)."""
    note = f"pelko demo file {name}\nThe demo application sent this as a download.\n"
    data = note.encode("utf-8")
    if size is None:
        return data
    if not data:
        data = b"pelko\n"
    repeats = size // len(data) + 1
    return (data * repeats)[:size]


class Handler(BaseHTTPRequestHandler):
    server_version = "pelko-demo/1"
    # Set per server by make_servers().
    settings = None

    # ---- logging -------------------------------------------------------------

    def log_message(self, format, *args):
        when = f"[{time.monotonic():.6f}] " if self.settings["log_times"] else ""
        sys.stderr.write(f"demo {self.server.server_address[1]}: {when}{format % args}\n")
        sys.stderr.flush()

    # ---- helpers ---------------------------------------------------------------

    def send_body(self, status, body, content_type, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_page(self, file_name, headers=()):
        with open(os.path.join(PAGES, file_name), "rb") as f:
            text = f.read().decode("utf-8")
        other = self.settings["other_port"]
        text = text.replace("{{OTHER_PORT}}", str(other) if other else "")
        self.send_body(HTTPStatus.OK, text.encode("utf-8"), "text/html; charset=utf-8",
                       headers)

    def send_not_found(self):
        body = ("<!doctype html><meta charset=utf-8><title>Not found</title>"
                "<link rel=stylesheet href=/static/style.css>"
                "<main><h1>Not found</h1><p>The demo application has no page here."
                " <a href=/app>Back to the app</a></p></main>").encode("utf-8")
        self.send_body(HTTPStatus.NOT_FOUND, body, "text/html; charset=utf-8")

    # ---- routes ---------------------------------------------------------------

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        try:
            if path == "/":
                self.send_body(HTTPStatus.FOUND, b"", "text/plain", [("Location", "/app")])
            elif path == "/api/health":
                self.health()
            elif path in ROUTES:
                headers = []
                if path.startswith("/test/") and query.get("sandbox", ["0"])[0] == "1":
                    # The page's own answer puts it in a sandbox: an opaque origin.
                    headers.append(("Content-Security-Policy", "sandbox allow-scripts"))
                self.send_page(ROUTES[path], headers)
            elif EVENT_PATH.match(path):
                self.send_page("event.html")
            elif path.startswith("/api/files/"):
                self.file(path[len("/api/files/"):], query)
            elif path == "/api/log":
                event = query.get("event", [""])[0]
                # One line per note: control characters would let a page forge log lines.
                event = "".join(c if c.isprintable() else "?" for c in event)[:300]
                self.log_message("page: %s", event)
                self.send_body(HTTPStatus.NO_CONTENT, b"", "text/plain")
            elif path.startswith("/static/"):
                self.static(path[len("/static/"):])
            elif path == "/test/slow":
                self.slow(query)
            elif path == "/test/slow-download":
                self.slow_download(query)
            elif path == "/test/control":
                self.control(query)
            elif path == "/test/redirect":
                # Wherever the test says: a redirect from this origin.
                to = query.get("to", ["/app"])[0]
                self.send_body(HTTPStatus.FOUND, b"", "text/plain", [("Location", to)])
            else:
                self.send_not_found()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def health(self):
        state = self.settings["health"].snapshot()
        if state["healthDelayMs"]:
            time.sleep(state["healthDelayMs"] / 1000)
        if state["healthDrop"]:
            # No answer at all: to the page this looks like a server that is down.
            self.log_message('"%s" dropped', self.requestline)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        body = b"ok\n" if state["healthStatus"] < 400 else b"failing on purpose\n"
        self.send_body(state["healthStatus"], body, "text/plain; charset=utf-8")

    def file(self, segment, query):
        name = urllib.parse.unquote(segment, errors="replace")
        if not name or "/" in segment:
            self.send_not_found()
            return
        size = None
        if "size" in query:
            try:
                size = int(query["size"][0])
            except ValueError:
                size = -1
            if not 0 <= size <= LARGEST_FILE:
                self.send_body(HTTPStatus.BAD_REQUEST, b"size must be 0 to 67108864\n",
                               "text/plain; charset=utf-8")
                return
        shown_name = query.get("filename", [name])[0]
        content_type = mimetypes.guess_type(name)[0] or "application/octet-stream"
        if content_type.startswith("text/"):
            content_type += "; charset=utf-8"
        headers = []
        if query.get("inline", ["0"])[0] != "1":
            # A plain name for old clients and the exact one, UTF-8 and percent-encoded.
            encoded = urllib.parse.quote(shown_name, safe="")
            headers.append(("Content-Disposition",
                            f"attachment; filename=\"{ascii_file_name(shown_name)}\"; "
                            f"filename*=UTF-8''{encoded}"))
        body = file_body(name, size)
        drop_after = query.get("dropAfter", [None])[0]
        if drop_after is not None and drop_after.isdigit() and int(drop_after) < len(body):
            # The whole length is announced, then the server goes away part-way.
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for header, value in headers:
                self.send_header(header, value)
            self.end_headers()
            self.wfile.write(body[:int(drop_after)])
            self.wfile.flush()
            self.log_message('"%s" dropped after %s bytes', self.requestline, drop_after)
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_body(HTTPStatus.OK, body, content_type, headers)

    def static(self, name):
        full = os.path.join(STATIC, name)
        if not STATIC_NAME.match(name) or not os.path.isfile(full):
            self.send_not_found()
            return
        with open(full, "rb") as f:
            body = f.read()
        kind = {"js": "text/javascript", "css": "text/css", "svg": "image/svg+xml"}
        content_type = kind[name.rsplit(".", 1)[1]] + "; charset=utf-8"
        self.send_body(HTTPStatus.OK, body, content_type)

    def slow(self, query):
        try:
            ms = max(0, min(int(query.get("ms", ["1000"])[0]), 60000))
        except ValueError:
            ms = 1000
        time.sleep(ms / 1000)
        body = (f"<!doctype html><meta charset=utf-8><title>slow {ms}</title>"
                f"<p>This page took {ms} ms.</p>").encode("utf-8")
        self.send_body(HTTPStatus.OK, body, "text/html; charset=utf-8")

    def slow_download(self, query):
        """A download (attachment, with its length) whose bytes arrive in steps over about
        `ms` ms, so that a test can act while it runs. Logs when all of it was sent, or how
        much was sent when the client went away."""
        def number(key, default, largest):
            try:
                return max(0, min(int(query.get(key, [str(default)])[0]), largest))
            except ValueError:
                return default
        ms = number("ms", 1000, 60000)
        size = number("size", 65536, LARGEST_FILE)
        name = query.get("name", ["slow-download.bin"])[0]
        body = file_body(name, size)
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Disposition",
                         f"attachment; filename=\"{ascii_file_name(name)}\"")
        self.end_headers()
        if self.command == "HEAD":
            return
        # One step per 50 ms (the first at once), never more steps than bytes.
        steps = max(1, min(ms // 50, size))
        sent = 0
        try:
            for i in range(steps):
                if i:
                    time.sleep(ms / 1000 / (steps - 1))
                end = size * (i + 1) // steps
                self.wfile.write(body[sent:end])
                self.wfile.flush()
                sent = end
        except (BrokenPipeError, ConnectionResetError):
            self.log_message('"%s" stopped after %d bytes', self.requestline, sent)
            return
        self.log_message('"%s" sent %d bytes', self.requestline, sent)

    def control(self, query):
        health = self.settings["health"]
        try:
            with health.lock:
                if "healthStatus" in query:
                    status = int(query["healthStatus"][0])
                    if not 100 <= status <= 599:
                        raise ValueError(status)
                    health.status = status
                if "healthDelayMs" in query:
                    health.delay_ms = max(0, min(int(query["healthDelayMs"][0]), 60000))
                if "healthDrop" in query:
                    health.drop = query["healthDrop"][0] == "1"
        except ValueError:
            self.send_body(HTTPStatus.BAD_REQUEST, b"bad value\n", "text/plain; charset=utf-8")
            return
        state = health.snapshot()
        state["port"] = self.server.server_address[1]
        state["otherPort"] = self.settings["other_port"]
        self.send_body(HTTPStatus.OK, json.dumps(state).encode("utf-8"),
                       "application/json", [("Access-Control-Allow-Origin", "*")])


class Server(ThreadingHTTPServer):
    daemon_threads = True


class Server6(Server):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def make_servers(port, settings):
    """Servers for localhost:port on 127.0.0.1 and, when the machine has IPv6, on ::1."""
    handler = type("BoundHandler", (Handler,), {"settings": settings})
    servers = [Server(("127.0.0.1", port), handler)]
    port = servers[0].server_address[1]  # the port chosen, when asked for any (0)
    try:
        servers.append(Server6(("::1", port), handler))
    except OSError as error:
        if error.errno not in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
            for server in servers:
                server.server_close()
            raise
        # No IPv6 loopback on this machine: 127.0.0.1 alone serves localhost.
    return servers


def main(argv=None):
    parser = argparse.ArgumentParser(description="pelko's demo hosted application")
    parser.add_argument("--port", type=int, default=5173)
    parser.add_argument("--other-port", type=int, default=None,
                        help="also serve on this port (0: any free one): another origin for tests")
    parser.add_argument("--health-status", type=int, default=200)
    parser.add_argument("--health-delay-ms", type=int, default=0)
    parser.add_argument("--health-drop", action="store_true",
                        help="close /api/health connections without an answer")
    parser.add_argument("--log-times", action="store_true",
                        help="begin each log line with the time, seconds of CLOCK_MONOTONIC")
    options = parser.parse_args(argv)

    settings = {
        "health": Health(options.health_status, options.health_delay_ms, options.health_drop),
        "other_port": None,
        "log_times": options.log_times,
    }
    ports = []
    servers = []
    with_other = options.other_port is not None
    for port in [options.port] + ([options.other_port] if with_other else []):
        try:
            servers += make_servers(port, settings)
        except OSError as error:
            sys.stderr.write(f"demo: can't listen on port {port}: {error.strerror or error}\n")
            return 1
        ports.append(servers[-1].server_address[1])
    if with_other:
        settings["other_port"] = ports[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    other = f" (another origin: http://localhost:{ports[1]})" if with_other else ""
    sys.stderr.write(f"demo: listening on http://localhost:{ports[0]}{other}\n")
    sys.stderr.flush()
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
