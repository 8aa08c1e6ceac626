#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1 as download servers do: each file with
a strong ETag, and a single "bytes=N-" range honoured when If-Range (if sent)
still names the file.

    range_server.py FOLDER PORT
"""

import http.server
import re
import shutil
import sys
from pathlib import Path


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
                shutil.copyfileobj(body, self.wfile)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped, as a paused download does

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    folder, port = sys.argv[1], int(sys.argv[2])
    handler = lambda *args: RangeHandler(*args, directory=folder)  # noqa: E731
    http.server.ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()
