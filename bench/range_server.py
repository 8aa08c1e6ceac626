#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 as download servers do: each file with
a strong ETag, and a single "bytes=N-" range honoured when If-Range (if sent)
still names the file. With RATE (bytes a second), each body goes out no faster,
as over a real connection.

    range_server.py FOLDER [RATE] PORT
"""

import http.server
import re
import shutil
import sys
import time
from pathlib import Path

CHUNK = 64 * 1024


class RangeHandler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        path = Path(self.translate_path(self.path))
        if not path.is_file():
            self.send_error(404)
            return
        info = path.stat()
        size, etag = info.st_size, f'"{info.st_size:x}-{info.st_mtime_ns:x}"'
        wanted = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        start = int(wanted[1]) if wanted and self.headers.get("If-Range", etag) == etag else 0
        start = start if start < size else 0
        self.send_response(206 if start else 200)
        self.send_header("ETag", etag)
        self.send_header("Content-Length", str(size - start))
        if start:
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        self.end_headers()
        with path.open("rb") as body:
            body.seek(start)
            try:
                if not self.server.rate:
                    shutil.copyfileobj(body, self.wfile)
                    return
                began, sent = time.monotonic(), 0
                while chunk := body.read(CHUNK):
                    self.wfile.write(chunk)
                    sent += len(chunk)
                    time.sleep(max(0.0, began + sent / self.server.rate - time.monotonic()))
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped, as a paused download does

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    folder, port = sys.argv[1], int(sys.argv[-1])
    handler = lambda *args: RangeHandler(*args, directory=folder)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.rate = float(sys.argv[2]) if len(sys.argv) == 4 else 0
    server.serve_forever()
