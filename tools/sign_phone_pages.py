#!/usr/bin/env python3
"""Writes the phone server's page signature list, signed with the release key.

The list names every genuine phone page by its SHA-256; a phone can check the
page it was served against it. The private key never enters the repository:

  openssl ecparam -name prime256v1 -genkey -noout -out page-signing.key   # once; keep it offline
  openssl ec -in page-signing.key -pubout -out phone-web/page-signing-public.pem

Signing a release (adds the digests of the given pages to those already listed):

  tools/sign_phone_pages.py page-signing.key phone-web/page-signatures.json [page.html ...]

Digests that are given as 64 hexadecimal characters are taken as they stand.
"""
import base64
import hashlib
import json
import pathlib
import re
import subprocess
import sys
import tempfile

HEADER = "velmar-phone-pages-v1"


def listed_digests(path: pathlib.Path):
    if not path.exists():
        return set()
    document = json.loads(path.read_text(encoding="utf-8"))
    lines = document["list"].split("\n")
    if lines[0] != HEADER:
        sys.exit(f"{path}: not a page signature list")
    return set(lines[1:]) - {""}


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    key, out = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    digests = listed_digests(out)
    for item in argv[3:]:
        if re.fullmatch(r"[0-9a-f]{64}", item):
            digests.add(item)
        else:
            digests.add(hashlib.sha256(pathlib.Path(item).read_bytes()).hexdigest())
    text = "\n".join([HEADER] + sorted(digests))
    with tempfile.NamedTemporaryFile() as message:
        message.write(text.encode("utf-8"))
        message.flush()
        signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key), message.name],
                                   check=True, capture_output=True).stdout
    body = "{\n" + ' "v": 1,\n' + f' "list": {json.dumps(text)},\n' + \
        f' "sig": {json.dumps(base64.b64encode(signature).decode("ascii"))}\n' + "}\n"
    out.write_text(body, encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv)
