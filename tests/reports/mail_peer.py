"""Loopback peers for the mail and internet-check tests.

mail_peer.py MODE DIR
  tls     SMTP with implicit TLS (a fresh self-signed certificate in DIR/cert.pem) and login
          "station" / "s3cret-Pa55"; each message is stored raw as DIR/msgN.eml
  plain   the same without TLS
  silent  accepts connections and never says a word
  http    /ok answers 200, /missing 404, /silent never answers
Prints "PORT n" once it listens, then runs until terminated.
"""
import asyncio
import http.server
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def announce(port):
    print("PORT", port, flush=True)


def wait_forever():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        time.sleep(3600)


def smtp(mode, out):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            n = len([f for f in os.listdir(out) if f.endswith(".eml")])
            with open(os.path.join(out, "msg%d.eml" % n), "wb") as f:
                f.write(envelope.original_content)
            with open(os.path.join(out, "env%d.txt" % n), "w") as f:
                f.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
            return "250 OK"

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login == b"station" \
                and auth_data.password == b"s3cret-Pa55":
            return AuthResult(success=True)
        return AuthResult(success=False, handled=False)

    context = None
    if mode == "tls":
        cert, key = os.path.join(out, "cert.pem"), os.path.join(out, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
    port = free_port()
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, ssl_context=context,
                            authenticator=authenticator, auth_require_tls=False, auth_required=True,
                            data_size_limit=64 * 1024 * 1024)
    controller.start()
    announce(port)
    wait_forever()


def silent():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    announce(s.getsockname()[1])
    held = []

    def accept():
        while True:
            held.append(s.accept())

    threading.Thread(target=accept, daemon=True).start()
    wait_forever()


def http_peer():
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/silent":
                time.sleep(60)
                return
            code = 200 if self.path == "/ok" else 404
            self.send_response(code)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    announce(server.server_address[1])
    wait_forever()


if __name__ == "__main__":
    mode, out = sys.argv[1], sys.argv[2]
    if mode in ("tls", "plain"):
        smtp(mode, out)
    elif mode == "silent":
        silent()
    else:
        http_peer()
