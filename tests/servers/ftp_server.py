#!/usr/bin/python3
"""Anonymous FTP server on 127.0.0.1 for the tests, the bench and the demo.

Serves one directory read-only to anonymous users in passive mode. Prints the
port it listens on, alone on a line, once it accepts connections (with
--port 0 the system picks a free one). Runs until killed.

Fault knobs, each limited to the files whose base name matches --fault-files:
  --drop-after N    abort the data connection of a download when it reaches
                    byte N of the file (the server answers 426); a download
                    resumed at or past N is aborted before its first byte, so
                    every attempt fails
  --drop-once-after N
                    the same, for the first download of each file only
  --stall-after N   stop sending after N bytes of a data connection and keep
                    it open for --stall-seconds (the server itself stays
                    responsive)
  --short-by N      end a download N bytes before the end of the file and
                    answer 226 as if it were whole, as a server whose data
                    connection was cut without its knowing
  --refuse-rest     answer REST with 502, as a server that cannot resume
  --refuse-login    reject every login, anonymous included
  --listing FILE    answer LIST with the raw lines of FILE instead of the real
                    directory (Windows-style lines, duplicates, odd sizes)

Other switches:
  --command-log FILE    append every command received, one a line (PASS hidden)
  --transfer-log FILE   append "NAME BYTES SECONDS" for every download, timed
                        as the server sees it (from the data connection's
                        start to its close)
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
    parser.add_argument("--drop-once-after", type=int, default=None)
    parser.add_argument("--short-by", type=int, default=None)
    parser.add_argument("--refuse-rest", action="store_true")
    parser.add_argument("--stall-after", type=int, default=None)
    parser.add_argument("--stall-seconds", type=float, default=3600.0)
    parser.add_argument("--fault-files", default="*")
    parser.add_argument("--command-log", default=None)
    parser.add_argument("--transfer-log", default=None)
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--listing", default=None)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(stream=sys.stderr,
                        level=logging.DEBUG if args.verbose else logging.CRITICAL)

    authorizer = DummyAuthorizer()
    if not args.refuse_login:
        authorizer.add_anonymous(os.path.abspath(args.root), perm="elr")

    faulty = (args.drop_after is not None or args.drop_once_after is not None
              or args.stall_after is not None or args.short_by is not None)
    dropped_once = set()  # files whose one drop has happened

    def log_line(path, text):
        with open(path, "a", encoding="utf-8") as f:
            f.write(text + "\n")

    class FaultyDTPHandler(DTPHandler):
        """Cuts or stalls a download at a byte of the file (drops) or
        after a number of bytes sent (stalls)."""

        def _fault_name(self):
            if self.receive or self.file_obj is None:
                return None
            name = os.path.basename(getattr(self.file_obj, "name", ""))
            return name if fnmatch.fnmatchcase(name, args.fault_files) else None

        def _drop_at(self, name):
            if args.drop_after is not None:
                return args.drop_after
            if args.drop_once_after is not None and name not in dropped_once:
                return args.drop_once_after
            return None

        def send(self, data):
            name = self._fault_name() if faulty else None
            if name is None:
                return DTPHandler.send(self, data)
            if args.short_by is not None:
                position = getattr(self.cmd_channel, "retr_offset", 0) + self.tot_bytes_sent
                remaining = os.fstat(self.file_obj.fileno()).st_size - args.short_by - position
                if remaining <= 0:
                    if not getattr(self, "cut", False):
                        # Outside the sending loop: the rest is dropped and
                        # the transfer closed as complete.
                        self.cut = True

                        def finish():
                            self.producer_fifo.clear()
                            self.handle_close()
                        self.ioloop.call_later(0, finish)
                    return 0
                return DTPHandler.send(self, data[:remaining])
            drop_at = self._drop_at(name)
            if drop_at is not None:
                # The position in the file: where the transfer started (REST)
                # plus what this connection has sent.
                position = getattr(self.cmd_channel, "retr_offset", 0) + self.tot_bytes_sent
                remaining = drop_at - position
                if remaining <= 0:
                    if args.drop_after is None:
                        dropped_once.add(name)
                    # asynchat turns this into handle_error: 426 and close.
                    raise OSError("dropped by the test server")
                return DTPHandler.send(self, data[:remaining])
            if args.stall_after is None:
                return DTPHandler.send(self, data)
            remaining = args.stall_after - self.tot_bytes_sent
            if remaining <= 0:
                # The data connection goes quiet (only a close from the
                # client is still heard) while the server goes on answering
                # everything else; after --stall-seconds it is closed.
                if not getattr(self, "stalled", False):
                    self.stalled = True
                    self.modify_ioloop_events(self.ioloop.READ)
                    self.ioloop.call_later(args.stall_seconds, self.close)
                return 0
            return DTPHandler.send(self, data[:remaining])

        def writable(self):
            return (not getattr(self, "stalled", False) and not getattr(self, "cut", False)
                    and DTPHandler.writable(self))

        def close(self):
            if (args.transfer_log is not None and not self._closed and not self.receive
                    and self.file_obj is not None):
                name = os.path.basename(getattr(self.file_obj, "name", ""))
                log_line(args.transfer_log, "%s %d %.6f" % (
                    name, self.tot_bytes_sent, self.get_elapsed_time()))
            return DTPHandler.close(self)

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if args.command_log is not None:
                log_line(args.command_log, "PASS ****" if cmd == "PASS" else line)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def ftp_REST(self, line):
            if args.refuse_rest:
                self.respond("502 Command not implemented.")
                return
            return FTPHandler.ftp_REST(self, line)

        def ftp_RETR(self, file):
            # Where the transfer starts, for the drop switches.
            self.retr_offset = self._restart_position
            return FTPHandler.ftp_RETR(self, file)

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
