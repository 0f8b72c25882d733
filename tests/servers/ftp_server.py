#!/usr/bin/python3
"""Anonymous FTP server on 127.0.0.1 for the tests, the bench and the demo.

Serves one directory read-only to anonymous users in passive mode. Prints the
port it listens on, alone on a line, once it accepts connections (with
--port 0 the system picks a free one). Runs until killed.

Fault knobs, each limited to the files whose base name matches --fault-files:
  --drop-after N    abort the data connection of a download after N bytes
                    (the server answers 426)
  --stall-after N   stop sending after N bytes and keep the connection open
  --refuse-login    reject every login, anonymous included
  --listing FILE    answer LIST with the raw lines of FILE instead of the real
                    directory (Windows-style lines, duplicates, odd sizes)

Other switches:
  --command-log FILE    append every command received, one a line (PASS hidden)
"""

import argparse
import fnmatch
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import BufferedIteratorProducer, DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="directory to serve")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--drop-after", type=int, default=None)
    parser.add_argument("--stall-after", type=int, default=None)
    parser.add_argument("--stall-seconds", type=float, default=3600.0)
    parser.add_argument("--fault-files", default="*")
    parser.add_argument("--command-log", default=None)
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--listing", default=None)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(stream=sys.stderr,
                        level=logging.DEBUG if args.verbose else logging.CRITICAL)

    authorizer = DummyAuthorizer()
    if not args.refuse_login:
        authorizer.add_anonymous(os.path.abspath(args.root), perm="elr")

    faulty = args.drop_after is not None or args.stall_after is not None
    limit = args.drop_after if args.drop_after is not None else args.stall_after

    class FaultyDTPHandler(DTPHandler):
        """Cuts or stalls a download once it has sent `limit` bytes."""

        def _fault_applies(self):
            if self.receive or self.file_obj is None:
                return False
            name = os.path.basename(getattr(self.file_obj, "name", ""))
            return fnmatch.fnmatchcase(name, args.fault_files)

        def send(self, data):
            if not faulty or not self._fault_applies():
                return DTPHandler.send(self, data)
            remaining = limit - self.tot_bytes_sent
            if remaining <= 0:
                if args.drop_after is not None:
                    # asynchat turns this into handle_error: 426 and close.
                    raise OSError("dropped by the test server")
                time.sleep(args.stall_seconds)
                return 0
            return DTPHandler.send(self, data[:remaining])

    def log_line(path, text):
        with open(path, "a", encoding="utf-8") as f:
            f.write(text + "\n")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if args.command_log is not None:
                log_line(args.command_log, "PASS ****" if cmd == "PASS" else line)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_LIST(self, path):
            if args.listing is None:
                return FTPHandler.ftp_LIST(self, path)
            with open(args.listing, "rb") as f:
                data = f.read()
            producer = BufferedIteratorProducer(iter([data]))
            self.push_dtp_data(producer, isproducer=True, cmd="LIST")
            return path

    Handler.authorizer = authorizer
    Handler.dtp_handler = FaultyDTPHandler
    Handler.banner = "test server ready"
    # Answer a refused login at once instead of after the usual delay.
    Handler.auth_failed_timeout = 0.05
    if faulty:
        # sendfile() would bypass the fault hooks on the data channel.
        Handler.use_sendfile = False

    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.max_cons = 64
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
