"""Pieces the loopback peers share: the event log on stdout, the TLS setup and the run loop."""
import asyncio
import os
import ssl
import sys


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def tls_context(directory):
    """A server context for 127.0.0.1/localhost signed by a fresh test CA, whose certificate goes to directory/ca.pem."""
    import trustme

    ca = trustme.CA()
    cert = ca.issue_cert("127.0.0.1", "localhost")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    cert.configure_cert(context)
    ca.cert_pem.write_to_path(os.path.join(directory, "ca.pem"))
    return context


def run(main):
    """Serves until interrupted."""
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
