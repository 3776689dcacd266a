#!/usr/bin/env python3
"""A reporting service written apart from the tree's code, with Python's standard library and
the cryptography module: it reads one request frame with the service's private key and answers
it with a reply frame under the request's session key.

    independent_peer.py PRIVATE_PEM FRAME_FILE RESULT REPLY_FILE

Prints the request as one JSON object: the header map, the request package's fields and its
events (code, time, parameters). Exit 1 with a message when the frame does not read.
"""
import gzip
import json
import struct
import sys
import zlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


class Reader:
    """Fields in ascending tag order: (tag, type, value) with every type decoded."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("data ends inside a field")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def head(self):
        first = self.take(1)[0]
        if first >= 0xF0:
            return self.take(1)[0], first & 0x0F
        return first >> 4, first & 0x0F

    def integer(self):
        tag, kind = self.head()
        if tag != 0:
            raise ValueError("count without tag 0")
        return self.payload(kind)

    def payload(self, kind):
        if kind == 12:
            return 0
        if kind in (0, 1, 2, 3):
            width = (1, 2, 4, 8)[kind]
            return int.from_bytes(self.take(width), "big", signed=True)
        if kind == 6:
            return self.take(self.take(1)[0])
        if kind == 7:
            return self.take(struct.unpack(">I", self.take(4))[0])
        if kind == 8:
            count = self.integer()
            entries = []
            for _ in range(count):
                _, key_kind = self.head()
                key = self.payload(key_kind)
                _, value_kind = self.head()
                entries.append((key, self.payload(value_kind)))
            return entries
        if kind == 9:
            count = self.integer()
            items = []
            for _ in range(count):
                _, item_kind = self.head()
                items.append(self.payload(item_kind))
            return items
        if kind == 10:
            fields = {}
            while True:
                tag, field_kind = self.head()
                if field_kind == 11:
                    return fields
                fields[tag] = self.payload(field_kind)
        if kind == 13:
            _, inner = self.head()
            if inner != 0:
                raise ValueError("byte list without its char head")
            return self.take(self.integer())
        raise ValueError("unknown type %d" % kind)

    def record(self):
        fields = {}
        while self.pos < len(self.data):
            tag, kind = self.head()
            fields[tag] = self.payload(kind)
        return fields


def head(kind, tag):
    return bytes([tag << 4 | kind]) if tag < 15 else bytes([0xF0 | kind, tag])


def w_int(value, tag):
    if value == 0:
        return head(12, tag)
    for kind, fmt, low, high in ((0, ">b", -128, 127), (1, ">h", -32768, 32767),
                                 (2, ">i", -2**31, 2**31 - 1), (3, ">q", -2**63, 2**63 - 1)):
        if low <= value <= high:
            return head(kind, tag) + struct.pack(fmt, value)
    raise ValueError("integer out of range")


def w_str(data, tag):
    if len(data) < 256:
        return head(6, tag) + bytes([len(data)]) + data
    return head(7, tag) + struct.pack(">I", len(data)) + data


def w_bytes(data, tag):
    return head(13, tag) + b"\x00" + w_int(len(data), 0) + data


def aes(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.CBC(key))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def frame(payload):
    return struct.pack(">H", len(payload) + 4) + payload + b"\r\n"


def text(data):
    return data.decode("utf-8", "backslashreplace")


def main():
    private_pem, frame_file, result, reply_file = sys.argv[1:5]
    with open(private_pem, "rb") as f:
        private_key = serialization.load_pem_private_key(f.read(), password=None)
    with open(frame_file, "rb") as f:
        data = f.read()
    (declared,) = struct.unpack(">H", data[:2])
    if declared != len(data) or data[-2:] != b"\r\n":
        sys.exit("frame length or terminator wrong")
    socket_request = Reader(data[2:-2]).record()
    header = {text(k): text(v) for k, v in socket_request[0]}
    key = private_key.decrypt(__import__("base64").b64decode(header["tvr_key"]),
                              padding.PKCS1v15())
    plain = aes(key, socket_request[1], encrypt=False)
    pad = plain[-1]
    if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
        sys.exit("bad block padding")
    package = Reader(zlib.decompress(plain[:-pad], 31)).record()
    events = []
    for element in package[4]:
        event = element  # a struct: its fields by tag
        events.append({
            "code": text(event[3]),
            "time_ms": event[7],
            "params": {text(k): text(v) for k, v in event.get(5, [])},
        })
    print(json.dumps({
        "header": header,
        "int0": package[0],
        "app_key": text(package[1]),
        "sdk_version": text(package[3]),
        "platform": text(package.get(10, b"")),
        "key_is_hex": all(c in b"0123456789ABCDEFabcdef" for c in key) and len(key) == 16,
        "events": events,
    }))

    response = b"\x0a" + w_int(int(result), 0) + w_str(b"", 1) + w_int(0, 2) + w_str(b"", 3) + b"\x0b"
    data_map = head(8, 0) + w_int(1, 0) + w_str(b"detail", 0) + w_bytes(response, 1)
    fields = (w_int(2, 1) + w_int(0, 4) + w_str(b"service", 5) + w_str(b"answer", 6) +
              w_bytes(data_map, 7))
    envelope = struct.pack(">I", len(fields) + 4) + fields
    packed = gzip.compress(envelope)
    pad = 16 - len(packed) % 16
    body = aes(key, packed + bytes([pad]) * pad, encrypt=True)
    reply = w_int(0, 0) + head(8, 1) + w_int(0, 0) + w_bytes(body, 2) + w_str(b"ok", 3)
    with open(reply_file, "wb") as f:
        f.write(frame(reply))


if __name__ == "__main__":
    main()
