"""A real SMTP server (aiosmtpd) on loopback for the e-mail channel tests.

smtp_server.py <mode> <cert> <key> <folder>
mode: "smtps" (TLS from the first byte), "starttls" (STARTTLS required) or
"plain" (no STARTTLS offered). Login "poster" / "pass-word-1" is required.
Each message lands as <n>.eml with its envelope in <n>.envelope; each login
attempt adds a line to "logins". The port is written to "port" once the
server listens.
"""
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

mode, cert, key, folder = sys.argv[1:5]


class Handler:
    async def handle_DATA(self, server, session, envelope):
        count = len([n for n in os.listdir(folder) if n.endswith(".eml")])
        with open(os.path.join(folder, f"{count}.envelope"), "w") as out:
            out.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)))
        with open(os.path.join(folder, f"{count}.eml"), "wb") as out:
            out.write(envelope.original_content)
        return "250 OK"


def authenticate(server, session, envelope, mechanism, data):
    with open(os.path.join(folder, "logins"), "a") as out:
        out.write(mechanism + "\n")
    ok = isinstance(data, LoginPassword) and data.login == b"poster" and data.password == b"pass-word-1"
    return AuthResult(success=ok)


async def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    options = dict(authenticator=authenticate, auth_required=True)
    if mode == "starttls":
        options.update(tls_context=context, require_starttls=True)
    else:
        # "smtps" is TLS below the SMTP layer, which aiosmtpd does not see.
        options.update(auth_require_tls=False)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(Handler(), **options), host="127.0.0.1", port=0,
                                      ssl=context if mode == "smtps" else None)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.part"), "w") as out:
        out.write(str(port))
    os.rename(os.path.join(folder, "port.part"), os.path.join(folder, "port"))
    await asyncio.Event().wait()


asyncio.run(main())
