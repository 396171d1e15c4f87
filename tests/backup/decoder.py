#!/usr/bin/python3
"""An independent reader and writer of ".vorn" files, built only on Debian's argon2 and nacl modules.

  decoder.py open FILE PASSFILE OUT   writes the bundle's JSON of FILE to OUT
  decoder.py seal IN PASSFILE FILE    writes the bundle's JSON of IN, sealed, to FILE
The passphrase is the whole content of PASSFILE (bytes as they are).
"""
import base64
import json
import os
import sys

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt,
                           crypto_aead_xchacha20poly1305_ietf_encrypt)

AAD = b"vorn-backup/v1"


def b64(text):
    return base64.b64decode(text.encode("ascii"), validate=True)


def key_for(passphrase, salt, cost):
    return hash_secret_raw(passphrase, salt, cost["t"], cost["m_kib"], cost["p"], 32, Type.ID, 19)


def open_file(path, passphrase):
    env = json.loads(open(path, "rb").read().decode("utf-8"))
    assert list(env) == ["format", "version", "kdf", "cost", "salt", "cipher", "nonce", "data"], list(env)
    assert env["format"] == "vorn-backup" and env["version"] == 1
    assert env["kdf"] == "argon2id" and env["cipher"] == "xchacha20poly1305"
    key = key_for(passphrase, b64(env["salt"]), env["cost"])
    return crypto_aead_xchacha20poly1305_ietf_decrypt(b64(env["data"]), AAD, b64(env["nonce"]), key)


def seal(plaintext, passphrase):
    cost = {"m_kib": 65536, "t": 3, "p": 1}
    salt, nonce = os.urandom(16), os.urandom(24)
    data = crypto_aead_xchacha20poly1305_ietf_encrypt(plaintext, AAD, nonce, key_for(passphrase, salt, cost))
    env = {"format": "vorn-backup", "version": 1, "kdf": "argon2id", "cost": cost,
           "salt": base64.b64encode(salt).decode(), "cipher": "xchacha20poly1305",
           "nonce": base64.b64encode(nonce).decode(), "data": base64.b64encode(data).decode()}
    return json.dumps(env, indent=2).encode()


def main():
    mode, src, passfile, dst = sys.argv[1:5]
    passphrase = open(passfile, "rb").read()
    if mode == "open":
        out = open_file(src, passphrase)
    else:
        out = seal(open(src, "rb").read(), passphrase)
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
