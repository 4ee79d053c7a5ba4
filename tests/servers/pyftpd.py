#!/usr/bin/python3
"""A pyftpdlib server for the integration tests.

usage: pyftpd.py USER PASSWORD ROOT PORT PASV_MIN PASV_MAX [PEMFILE]

One account with every permission (chmod included) on ROOT, listening on
127.0.0.1:PORT. File names are kept byte for byte (not only UTF-8). With PEMFILE
(certificate chain and key) the server speaks explicit TLS (AUTH TLS) and requires
it for the log-in and for every data connection.

With PYFTPD_DROP_AFTER=N in the environment (plain FTP only) the first download that
has sent N bytes loses its session: control and data connections are closed.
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
