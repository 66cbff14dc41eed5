#!/usr/bin/env python3
"""An https server of another origin for pelko's whole-program tests.

    https_server.py --port PORT --cert CERT.pem --key KEY.pem

GET /invoke?cmd=NAME   a page that calls the command NAME with {} through pelko's bridge and
                       puts the outcome in its title: "resolved", "rejected: TEXT" or
                       "no-bridge"
Anything else is 404. Prints "listening" once it accepts connections.
"""

import argparse
import html
import json
import ssl
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>pending</title>
<script>
  const command = %s;
  if (!window.__PELKO__) {
    document.title = "no-bridge";
  } else {
    window.__PELKO__.invoke(command, {}).then(
      () => { document.title = "resolved"; },
      (error) => { document.title = "rejected: " + error; });
  }
</script>
<p>Calling %s</p>
"""


class Handler(BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        sys.stderr.write("https %s\n" % (format % args))

    def do_GET(self):
        address = urllib.parse.urlsplit(self.path)
        if address.path != "/invoke":
            self.send_error(404)
            return
        query = urllib.parse.parse_qs(address.query)
        command = query.get("cmd", ["stop_transcription"])[0]
        body = (PAGE % (json.dumps(command).replace("<", "\\u003c"),
                        html.escape(command))).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
