"""The loopback HTTP server that drives the test extension.

The browser starts on this server's /start page, which waits until the
extension is loaded and then opens the extension's runner page with this
server's port. The runner asks /next for one step at a time (which request
to send, and how) and posts what the host answered to /report. Every step
is handed out once, in order; then /next answers {"done": true}.

A test waits on the runner's progress rather than on a clock: `wait` gives
up only when the runner has neither asked for a step nor reported one for a
while, so a busy machine slows a run down without failing it.
"""
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The runner page is web-accessible to 127.0.0.1 only so that this page can
# probe for it: a browser that is still loading the extension refuses it.
START_PAGE = """<!doctype html>
<meta charset="utf-8">
<title>Waiting for the extension</title>
<script>
const runner = "%(runner)s?port=%(port)d";
(async function open() {
  try {
    await fetch(runner);
    location.replace(runner);
  } catch (error) {
    setTimeout(open, 50);
  }
})();
</script>
"""


class RelayServer:
    def __init__(self, runner_url, steps):
        """`runner_url`: the extension's runner.html, as the browser names it."""
        self.runner_url = runner_url
        self._steps = list(steps)
        self.reports = {}
        self.handed_out = []  # names of the steps handed out so far
        self.done = False
        self._events = 0  # steps handed out and reports received
        self._changed = threading.Condition()
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler_class())
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def start_url(self):
        return f"http://127.0.0.1:{self.port}/start"

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def wait(self, reached, idle_limit):
        """Waits until `reached()` holds (it is called with the relay's
        state locked) or the runner makes no progress for `idle_limit`
        seconds. Returns whether `reached()` holds."""
        with self._changed:
            while not reached():
                events = self._events
                self._changed.wait(idle_limit)
                if self._events == events:
                    return reached()
            return True

    def _next_step(self):
        with self._changed:
            self._events += 1
            self._changed.notify_all()
            if self._steps:
                step = self._steps.pop(0)
                self.handed_out.append(step["name"])
                return step
            self.done = True
            return {"done": True}

    def _record(self, report):
        with self._changed:
            self._events += 1
            self._changed.notify_all()
            self.reports[report.get("name", "?")] = report

    def _handler_class(self):
        relay = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *arguments):
                pass  # the test reports what matters

            def _answer(self, status, content_type=None, body=b""):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                if content_type:
                    self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path == "/start":
                    page = START_PAGE % {"runner": relay.runner_url, "port": relay.port}
                    self._answer(200, "text/html; charset=utf-8", page.encode("utf-8"))
                elif self.path == "/next":
                    self._answer(200, "application/json", json.dumps(relay._next_step()).encode("utf-8"))
                else:
                    self._answer(404)

            def do_POST(self):
                if self.path != "/report":
                    self._answer(404)
                    return
                length = int(self.headers.get("Content-Length", "0"))
                relay._record(json.loads(self.rfile.read(length)))
                self._answer(204)

        return Handler
