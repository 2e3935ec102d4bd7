#!/usr/bin/env python3
"""HTTPS server for the artwork tests and benchmarks.

Usage: artwork_server.py CERT KEY LOG

Listens on 127.0.0.1 on a free port and prints the port as the first line of
standard output. Every request is appended to LOG as "<connection> <path>",
where <connection> numbers the TLS connections, so a test can count requests
and connections. The query of GET /art chooses the response:

  status=N         status code (default 200)
  type=T           Content-Type value; without it, no Content-Type is sent
  size=N           body of N bytes (default 16)
  location=URL     Location header
  announce=N       announce Content-Length N, send no body, then stall
  truncate=N       announce size but send only N bytes, then close
  chunked=1        send the body in chunks without Content-Length
  stall=S          send nothing for S seconds, then close

GET /hop?n=N answers with a 302 to the next approved host (/hop?n=N-1) until
n is 0, which answers like /art?type=image/jpeg&size=16.
"""
import http.server
import itertools
import socket
import ssl
import sys
import threading
import time
import urllib.parse

HOSTS = ["image.tmdb.org", "images.thetvdb.com", "artworks.thetvdb.com", "static.tvmaze.com"]
PATTERN = bytes(range(256))
connection_numbers = itertools.count(1)
log_lock = threading.Lock()


def body_of(size):
    return (PATTERN * (size // len(PATTERN) + 1))[:size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        # As image hosts do: no waiting for acknowledgements between the
        # header and body writes of a kept-alive connection.
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.request.do_handshake()
        super().setup()
        self.connection_number = next(connection_numbers)

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(self.server.log_path, "a") as log:
            log.write(f"{self.connection_number} {self.path}\n")
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/hop":
            hops = int(query.get("n", "0"))
            if hops > 0:
                host = HOSTS[hops % len(HOSTS)]
                port = self.server.server_address[1]
                query = {"status": "302", "location": f"https://{host}:{port}/hop?n={hops - 1}", "size": "0"}
            else:
                query = {"type": "image/jpeg"}
        self.answer(query)

    def answer(self, query):
        if "stall" in query:
            time.sleep(float(query["stall"]))
            self.close_connection = True
            return
        body = body_of(int(query.get("size", "16")))
        self.send_response(int(query.get("status", "200")))
        if "type" in query:
            self.send_header("Content-Type", query["type"])
        if "location" in query:
            self.send_header("Location", query["location"])
        if "announce" in query:
            self.send_header("Content-Length", query["announce"])
            self.end_headers()
            self.wfile.flush()
            time.sleep(10)
            self.close_connection = True
            return
        if query.get("chunked") == "1":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), 65536):
                chunk = body[start:start + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if "truncate" in query:
            self.wfile.write(body[:int(query["truncate"])])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    cert, key, log_path = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = log_path
    # Clients that refuse the certificate or hang up early are expected.
    server.handle_error = lambda request, address: None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # The handshake runs in the connection's own thread, not in accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
