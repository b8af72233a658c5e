#!/usr/bin/env python3
"""HTTP test server for the download tests.

Binds 127.0.0.1 on a port the system picks and writes that port to the file
named by the first argument once it accepts connections. With --cert and --key
it speaks HTTPS. Paths:

  /bytes/N             N bytes of "abc...z" repeated (Content-Length set)
  /zero/AT/N           the same N bytes with a zero byte at offset AT
  /status/CODE         that status with a small error page as its body
  /redirect?to=URL     302 to URL
  /cut/ANNOUNCED/SENT  announces ANNOUNCED bytes, sends SENT and closes
  /stall/SENT          announces 1000000 bytes, sends SENT and then nothing
  /drip/RATE           no length; sends RATE bytes a second until the client leaves
  /huge                announces 10 GB (Content-Length) and sends without end
  /endless             no length, sends without end until the client leaves
  /loop                302 to /loop, for ever
  /longstatus/N        a status line with an N-byte reason phrase
  /echo...             the request line and headers as a text body
  /php/disp0201.php    the query's keys and values as "key=value" lines, in
                       order, decoded; with --dispatch DIR, the page code oc
                       is appended as a line to DIR/requests, and when DIR
                       holds a file named by the code, that file is the reply
                       (a file named code + ".cut" is sent whole while 1000
                       more bytes are announced, then the connection closes;
                       code + ".stall" the same, then nothing for 60 s;
                       code + ".path" holds one of the paths above, which is
                       served in its place)
"""
import argparse
import http.server
import os
import ssl
import sys
import time
import urllib.parse


def pattern(n):
    alphabet = b"abcdefghijklmnopqrstuvwxyz"
    return (alphabet * (n // 26 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def dispatch_reply(self, code):
        folder = self.server.dispatch
        if not os.path.isdir(folder):
            return False
        with open(os.path.join(folder, "requests"), "a") as log:
            log.write(code + "\n")
        path = os.path.join(folder, os.path.basename(code))
        if os.path.isfile(path):
            with open(path, "rb") as f:
                self.reply(200, f.read())
            return True
        if os.path.isfile(path + ".path"):
            with open(path + ".path") as f:
                self.serve(f.read().strip())
            return True
        for suffix, pause in ((".cut", 0), (".stall", 60)):
            if os.path.isfile(path + suffix):
                with open(path + suffix, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body) + 1000))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                time.sleep(pause)
                self.close_connection = True
                return True
        return False

    def send_for_ever(self, piece, pause):
        # Until the client hangs up.
        try:
            while True:
                self.wfile.write(piece)
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def hostile(self, parts):
        head = parts[0]
        if head == "drip":
            rate = int(parts[1])
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.send_for_ever(pattern(max(1, rate // 10)), 0.1)
        elif head == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(10 * 1024 ** 3))
            self.end_headers()
            self.send_for_ever(pattern(65536), 0)
        elif head == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.send_for_ever(pattern(65536), 0)
        elif head == "loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif head == "longstatus":
            self.wfile.write(b"HTTP/1.1 200 " + b"A" * int(parts[1]) + b"\r\n"
                             b"Content-Length: 2\r\n\r\nok")
            self.close_connection = True
        else:
            return False
        return True

    def serve(self, path):
        self.path = path
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        head = parts[0]
        if self.hostile(parts):
            return
        if head == "bytes":
            self.reply(200, pattern(int(parts[1])))
        elif head == "zero":
            body = bytearray(pattern(int(parts[2])))
            body[int(parts[1])] = 0
            self.reply(200, bytes(body))
        elif head == "status":
            code = int(parts[1])
            self.reply(code, b"<html>error page %d</html>" % code)
        elif head == "redirect":
            to = urllib.parse.parse_qs(url.query)["to"][0]
            self.reply(302, b"moved", [("Location", to)])
        elif head == "cut":
            self.send_response(200)
            self.send_header("Content-Length", parts[1])
            self.end_headers()
            self.wfile.write(pattern(int(parts[2])))
            self.wfile.flush()
            self.close_connection = True
        elif head == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(pattern(int(parts[1])))
            self.wfile.flush()
            time.sleep(60)
            self.close_connection = True
        elif url.path == "/php/disp0201.php":
            pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
            if self.server.dispatch and self.dispatch_reply(dict(pairs).get("oc", "")):
                return
            text = "".join("%s=%s\n" % pair for pair in pairs)
            self.reply(200, text.encode("utf-8"))
        elif head == "echo":
            text = self.requestline + "\r\n" + str(self.headers)
            self.reply(200, text.encode("latin-1"))
        else:
            self.reply(404, b"no such page")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port_file")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--dispatch")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.dispatch = args.dispatch
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temp = args.port_file + ".part"
    with open(temp, "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(temp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
