#!/usr/bin/python3
"""A pyftpdlib server for the integration tests.

usage: pyftpd.py USER PASSWORD ROOT PORT PASV_MIN PASV_MAX [PEMFILE]

One account with every permission (chmod included) on ROOT, listening on
127.0.0.1:PORT. File names are kept byte for byte (not only UTF-8). With PEMFILE
(certificate chain and key) the server speaks explicit TLS (AUTH TLS) and requires
it for the log-in and for every data connection.

With PYFTPD_DROP_AFTER=N in the environment (plain FTP only) the first download that
has sent N bytes loses its session: control and data connections are closed.

Faults a real server will not show, for the session driver's tests:
  PYFTPD_FAIL_CWD=NAME     a CWD into a folder named NAME is refused (550)
  PYFTPD_EXTRA_LIST=TEXT   the lines of TEXT ("\n"-separated) end every LIST
  PYFTPD_NO_226=NAME       a RETR of a file named NAME sends its data, never its 226

A server that does not lock its users into their home folder:
  PYFTPD_HOME=PATH         a log-in lands in PATH (a folder below ROOT, named as the
                           client sees it, "/home/u"); the rest of ROOT stays reachable

For the transfer queue's limits:
  PYFTPD_RATE=N            data connections move at most N bytes per second
  PYFTPD_SESSIONS=FILE     FILE holds the most control connections that were ever
                           open at once (rewritten whenever that number grows)
"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    user, password, root, port, pmin, pmax = sys.argv[1:7]
    auth = DummyAuthorizer()
    auth.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    if len(sys.argv) > 7:
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile = sys.argv[7]
        handler.tls_control_required = True
        handler.tls_data_required = True
    drop_after = int(os.environ.get("PYFTPD_DROP_AFTER", "0"))
    if drop_after > 0 and len(sys.argv) <= 7:
        from pyftpdlib.handlers import DTPHandler

        class DroppingDTP(DTPHandler):
            dropped = False

            def send(self, data):
                n = super().send(data)
                if not DroppingDTP.dropped and self.tot_bytes_sent >= drop_after:
                    DroppingDTP.dropped = True
                    self.cmd_channel.ioloop.call_later(0, self.cmd_channel.close)
                return n

        handler.dtp_handler = DroppingDTP
        handler.use_sendfile = False
    fail_cwd = os.environ.get("PYFTPD_FAIL_CWD", "")
    extra_list = os.environ.get("PYFTPD_EXTRA_LIST", "")
    no_226 = os.environ.get("PYFTPD_NO_226", "")
    if fail_cwd or extra_list or no_226:
        base = handler

        class FaultHandler(base):
            swallow_226 = False

            def ftp_CWD(self, path):
                if fail_cwd and os.path.basename(path.rstrip("/")) == fail_cwd:
                    self.respond("550 Refused by the test.")
                    return
                return super().ftp_CWD(path)

            def ftp_RETR(self, file):
                self.swallow_226 = bool(no_226) and os.path.basename(file) == no_226
                return super().ftp_RETR(file)

            def respond(self, resp, logfun=None):
                if self.swallow_226 and resp.startswith("226"):
                    self.swallow_226 = False
                    return
                if logfun is None:
                    return super().respond(resp)
                return super().respond(resp, logfun)

            def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
                if extra_list and cmd == "LIST":
                    chunks = []
                    while isproducer:
                        chunk = data.more()
                        if not chunk:
                            break
                        chunks.append(chunk)
                    if not isproducer:
                        chunks.append(data)
                    extra = "".join(l + "\r\n" for l in extra_list.split("\n") if l)
                    data = b"".join(chunks) + extra.encode("utf-8", "surrogateescape")
                    isproducer = False
                return super().push_dtp_data(data, isproducer, file, cmd)

        handler = FaultHandler
    rate = int(os.environ.get("PYFTPD_RATE", "0"))
    if rate > 0:
        from pyftpdlib.handlers import ThrottledDTPHandler

        class Throttled(ThrottledDTPHandler):
            read_limit = rate
            write_limit = rate
            # pyftpdlib reads it in close(), which a data connection that fails at
            # once reaches before the attribute is set.
            _throttler = None

        handler.dtp_handler = Throttled
        handler.use_sendfile = False
    sessions_file = os.environ.get("PYFTPD_SESSIONS", "")
    if sessions_file:
        base_counted = handler

        class CountingHandler(base_counted):
            open_now = 0
            most = 0

            def on_connect(self):
                CountingHandler.open_now += 1
                if CountingHandler.open_now > CountingHandler.most:
                    CountingHandler.most = CountingHandler.open_now
                    with open(sessions_file, "w") as f:
                        f.write(str(CountingHandler.most))
                return super().on_connect()

            def on_disconnect(self):
                CountingHandler.open_now -= 1
                return super().on_disconnect()

        handler = CountingHandler
    home = os.environ.get("PYFTPD_HOME", "")
    if home:
        base_home = handler

        class HomeHandler(base_home):
            def on_login(self, username):
                self.fs.cwd = home
                return super().on_login(username)

        handler = HomeHandler
    handler.authorizer = auth
    handler.passive_ports = range(int(pmin), int(pmax) + 1)
    handler.permit_foreign_addresses = False
    handler.unicode_errors = "surrogateescape"
    handler.banner = "pyftpdlib ready"
    handler.auth_failed_timeout = 0
    import logging
    logging.basicConfig(level=logging.ERROR)
    server = FTPServer(("127.0.0.1", int(port)), handler)
    server.serve_forever()


if __name__ == "__main__":
    main()
