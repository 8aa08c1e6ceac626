#!/usr/bin/env python3
"""A vendor service for the bench on 127.0.0.1: one account and the products
PRODUCTS names, each with a macos-arm64 release.

    vendor_stand_in.py PRODUCTS PORT

PRODUCTS is a JSON file: a list of {"slug", "name", "url", "sha256", "size"},
the package of each product being at its url; its product id is "prod_{slug}".

Serves what `tarnvale install` and the window's install ask for, in the shapes
of the demo vendor service (devserver/README.md): POST /api/auth/login, GET
/api/plugins/versions and POST /api/downloads/request. The page calls it from
its own origin, so every answer allows the origin that asked (CORS).
"""

import http.server
import json
import sys

EMAIL, PASSWORD = "bench@tarnvale.test", "bench"
TOKEN = "bench-access-token"
VERSION = "1.0.0"


class VendorHandler(http.server.BaseHTTPRequestHandler):
    def cors(self):
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
            self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")

    def answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.cors()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def signed_in(self):
        if self.headers.get("Authorization") == f"Bearer {TOKEN}":
            return True
        self.answer(401, {"error": "Sign in required"})
        return False

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.end_headers()

    def do_GET(self):
        if self.path != "/api/plugins/versions":
            return self.answer(404, {"error": "Not found"})
        if self.signed_in():
            plugins = [{"productId": f"prod_{product['slug']}", "slug": product["slug"], "name": product["name"],
                        "betaOnly": False,
                        "platforms": {"macos_arm64": {"version": VERSION, "sizeBytes": product["size"]}}}
                       for product in self.server.products.values()]
            self.answer(200, {"plugins": plugins})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        try:
            body = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            return self.answer(400, {"error": "Request body is not valid JSON"})
        if self.path == "/api/auth/login":
            if body.get("email") != EMAIL or body.get("password") != PASSWORD:
                return self.answer(401, {"error": "Invalid email or password"})
            return self.answer(200, {"accessToken": TOKEN, "refreshToken": "bench-refresh-token",
                                     "user": {"id": "user_bench", "email": EMAIL, "name": "Bench"}})
        if self.path == "/api/downloads/request":
            if not self.signed_in():
                return None
            product = self.server.products.get(body.get("productId"))
            if not product:
                return self.answer(404, {"error": "Unknown product"})
            return self.answer(200, {"url": product["url"], "sha256": product["sha256"], "version": VERSION})
        return self.answer(404, {"error": "Not found"})

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as file:
        products = {f"prod_{product['slug']}": product for product in json.load(file)}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), VendorHandler)
    server.products = products
    server.serve_forever()
