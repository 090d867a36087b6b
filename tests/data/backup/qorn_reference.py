#!/usr/bin/env python3
"""A second, independent reader and writer of .qorn backups, to check that ours interoperate.

  qorn_reference.py decrypt FILE PASSWORD_HEX APP_NAME   plaintext to standard output
  qorn_reference.py encrypt FILE PASSWORD_HEX APP_NAME   plaintext from standard input

The password is given as the hex of its UTF-8 bytes so that no locale can change it.
"""
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"QORN2"


def derive_key(password, salt):
    return hashlib.scrypt(password, salt=salt, n=16384, r=8, p=1, dklen=32,
                          maxmem=64 * 1024 * 1024)


def decrypt(path, password, app_name):
    data = open(path, "rb").read()
    if data[:5] != MAGIC:
        sys.exit("not a backup")
    salt, nonce, sealed = data[5:21], data[21:33], data[33:]
    plaintext = AESGCM(derive_key(password, salt)).decrypt(nonce, sealed, app_name)
    sys.stdout.buffer.write(plaintext)


def encrypt(path, password, app_name):
    plaintext = sys.stdin.buffer.read()
    salt, nonce = os.urandom(16), os.urandom(12)
    sealed = AESGCM(derive_key(password, salt)).encrypt(nonce, plaintext, app_name)
    with open(path, "wb") as out:
        out.write(MAGIC + salt + nonce + sealed)


def main():
    command, path, password_hex, app_name = sys.argv[1:5]
    action = {"decrypt": decrypt, "encrypt": encrypt}[command]
    action(path, bytes.fromhex(password_hex), app_name.encode("utf-8"))


if __name__ == "__main__":
    main()
