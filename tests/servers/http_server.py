#!/usr/bin/python3
"""HTTP server on 127.0.0.1 for the tests, the bench and the demo.

Serves one directory with GET. A missing file gets a real 404 page (with a
Content-Length). Prints the port it listens on, alone on a line, once it
accepts connections (with --port 0 the system picks a free one). Runs until
killed.

Knobs, each limited to the files whose base name matches --fault-files:
  --no-length       send the body chunked, without a Content-Length
  --drop-after N    announce the full length, send N bytes, then close
  --stall-after N   announce the full length, send N bytes, then stall
"""

import argparse
import fnmatch
import http.server
import os
import posixpath
import sys
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="directory to serve")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--drop-after", type=int, default=None)
    parser.add_argument("--stall-after", type=int, default=None)
    parser.add_argument("--stall-seconds", type=float, default=3600.0)
    parser.add_argument("--fault-files", default="*")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "TestHTTP/1.0"

        def log_message(self, fmt, *fargs):
            if args.verbose:
                sys.stderr.write("%s\n" % (fmt % fargs))

        def _local_path(self):
            path = urllib.parse.urlsplit(self.path).path
            path = posixpath.normpath(urllib.parse.unquote(path))
            parts = [p for p in path.split("/") if p not in ("", ".", "..")]
            return os.path.join(root, *parts)

        def do_GET(self):
            local = self._local_path()
            if not os.path.isfile(local):
                self.send_error(404, "File not found")
                return
            with open(local, "rb") as f:
                body = f.read()
            faulted = fnmatch.fnmatchcase(os.path.basename(local), args.fault_files)

            self.send_response(200)
            # Pages go to the notice view, which shows only what is typed as a page.
            kind = "text/html" if local.endswith((".html", ".htm")) else "application/octet-stream"
            self.send_header("Content-Type", kind)
            if faulted and args.no_length:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for start in range(0, len(body), 1000):
                    piece = body[start:start + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if faulted and args.drop_after is not None:
                self.wfile.write(body[:args.drop_after])
                self.wfile.flush()
                self.close_connection = True
                return
            if faulted and args.stall_after is not None:
                self.wfile.write(body[:args.stall_after])
                self.wfile.flush()
                time.sleep(args.stall_seconds)
                self.close_connection = True
                return
            self.wfile.write(body)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # Clients that hang up mid-body are part of the tests.
            if args.verbose:
                http.server.ThreadingHTTPServer.handle_error(self, request, client_address)

    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
