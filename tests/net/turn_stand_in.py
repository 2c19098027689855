#!/usr/bin/env python3
"""A TURN relay over UDP on loopback for the tests (RFC 5766, the parts an ICE agent uses).

Usage: turn_stand_in.py PORT_FILE USER PASSWORD [ADDRESS]

Listens on ADDRESS (127.0.0.1 when not given), where the allocations' relay sockets are bound too.

Answers Allocate (long-term credentials: a first request without them is asked for them with 401, realm and nonce),
Refresh, CreatePermission and ChannelBind, carries Send indications and ChannelData out of each allocation's relay
socket and hands what arrives there back as Data indications or ChannelData. Every permission is granted. Writes its
port to PORT_FILE once listening, counts the datagrams it relayed into PORT_FILE.count when it ends, and exits when
its standard input closes.
"""
import binascii
import hashlib
import hmac
import os
import select
import socket
import struct
import sys

COOKIE = 0x2112A442
REALM = b"vexlan.test"
NONCE = b"0123456789abcdef"

ALLOCATE, REFRESH, SEND, DATA, CREATE_PERMISSION, CHANNEL_BIND, BINDING = 3, 4, 6, 7, 8, 9, 1
USERNAME, INTEGRITY, ERROR_CODE, CHANNEL_NUMBER, LIFETIME = 0x0006, 0x0008, 0x0009, 0x000C, 0x000D
XOR_PEER, DATA_ATTR, REALM_ATTR, NONCE_ATTR, XOR_RELAYED, XOR_MAPPED = 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0020
FINGERPRINT = 0x8028


def xor_address(address):
    host, port = address
    raw = struct.unpack("!I", socket.inet_aton(host))[0]
    return struct.pack("!BBHI", 0, 1, port ^ (COOKIE >> 16), raw ^ COOKIE)


def parse_xor_address(value):
    _, family, port, raw = struct.unpack("!BBHI", value[:8])
    if family != 1:
        return None
    return socket.inet_ntoa(struct.pack("!I", raw ^ COOKIE)), port ^ (COOKIE >> 16)


def parse(message):
    if len(message) < 20:
        return None
    kind, length, cookie = struct.unpack("!HHI", message[:8])
    if cookie != COOKIE or kind & 0xC000 or 20 + length > len(message):
        return None
    attributes, at = {}, 20
    while at + 4 <= 20 + length:
        code, size = struct.unpack("!HH", message[at:at + 4])
        attributes.setdefault(code, message[at + 4:at + 4 + size])
        at += 4 + ((size + 3) & ~3)
    method = (kind & 0x000F) | ((kind & 0x00E0) >> 1) | ((kind & 0x3E00) >> 2)
    klass = ((kind & 0x0010) >> 4) | ((kind & 0x0100) >> 7)
    return method, klass, message[8:20], attributes


def attribute(code, value):
    return struct.pack("!HH", code, len(value)) + value + b"\0" * (-len(value) % 4)


def build(method, klass, transaction, attributes, key=None):
    kind = (method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2)
    kind |= ((klass & 1) << 4) | ((klass & 2) << 7)
    body = b"".join(attribute(code, value) for code, value in attributes)
    if key is not None:
        header = struct.pack("!HHI", kind, len(body) + 24, COOKIE) + transaction
        body += attribute(INTEGRITY, hmac.new(key, header + body, hashlib.sha1).digest())
    header = struct.pack("!HHI", kind, len(body) + 8, COOKIE) + transaction
    crc = (binascii.crc32(header + body) ^ 0x5354554E) & 0xFFFFFFFF
    return header + body + attribute(FINGERPRINT, struct.pack("!I", crc))


class Allocation:
    def __init__(self, client, address):
        self.client = client
        self.relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.relay.bind((address, 0))
        self.channels = {}  # number -> peer
        self.peers = {}     # peer -> number


def main():
    port_file, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
    address = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
    key = hashlib.md5(user + b":" + REALM + b":" + password).digest()
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((address, 0))
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    allocations = {}  # client address -> Allocation
    by_relay = {}     # relay socket -> Allocation
    relayed = 0

    def answer(client, method, transaction, attributes):
        server.sendto(build(method, 2, transaction, attributes, key), client)

    def from_client(message, client):
        nonlocal relayed
        if message and 0x40 <= message[0] <= 0x7F and len(message) >= 4:
            number, size = struct.unpack("!HH", message[:4])
            a = allocations.get(client)
            if a and number in a.channels:
                a.relay.sendto(message[4:4 + size], a.channels[number])
                relayed += 1
            return
        parsed = parse(message)
        if not parsed:
            return
        method, klass, transaction, attrs = parsed
        if klass == 1:
            a = allocations.get(client)
            if method == SEND and a and XOR_PEER in attrs and DATA_ATTR in attrs:
                peer = parse_xor_address(attrs[XOR_PEER])
                if peer:
                    a.relay.sendto(attrs[DATA_ATTR], peer)
                    relayed += 1
            return
        if klass != 0:
            return
        if method == BINDING:
            server.sendto(build(BINDING, 2, transaction, [(XOR_MAPPED, xor_address(client))]), client)
            return
        if INTEGRITY not in attrs or attrs.get(USERNAME) != user:
            error = struct.pack("!HBB", 0, 4, 1) + b"Unauthorized"
            server.sendto(build(method, 3, transaction, [(ERROR_CODE, error), (REALM_ATTR, REALM),
                                                         (NONCE_ATTR, NONCE)]), client)
            return
        a = allocations.get(client)
        if method == ALLOCATE:
            if not a:
                a = Allocation(client, address)
                allocations[client] = a
                by_relay[a.relay] = a
            answer(client, ALLOCATE, transaction, [(XOR_RELAYED, xor_address(a.relay.getsockname())),
                                                   (XOR_MAPPED, xor_address(client)),
                                                   (LIFETIME, struct.pack("!I", 600))])
        elif not a:
            error = struct.pack("!HBB", 0, 4, 37) + b"Allocation Mismatch"
            server.sendto(build(method, 3, transaction, [(ERROR_CODE, error)], key), client)
        elif method == REFRESH:
            lifetime = struct.unpack("!I", attrs[LIFETIME])[0] if LIFETIME in attrs else 600
            answer(client, REFRESH, transaction, [(LIFETIME, struct.pack("!I", min(lifetime, 600)))])
            if lifetime == 0:
                del by_relay[a.relay]
                del allocations[client]
                a.relay.close()
        elif method == CREATE_PERMISSION:
            answer(client, CREATE_PERMISSION, transaction, [])
        elif method == CHANNEL_BIND and CHANNEL_NUMBER in attrs and XOR_PEER in attrs:
            number = struct.unpack("!H", attrs[CHANNEL_NUMBER][:2])[0]
            peer = parse_xor_address(attrs[XOR_PEER])
            a.channels[number] = peer
            a.peers[peer] = number
            answer(client, CHANNEL_BIND, transaction, [])

    def from_peer(a, message, peer):
        nonlocal relayed
        relayed += 1
        if peer in a.peers:
            server.sendto(struct.pack("!HH", a.peers[peer], len(message)) + message, a.client)
        else:
            indication = build(DATA, 1, os.urandom(12), [(XOR_PEER, xor_address(peer)), (DATA_ATTR, message)])
            server.sendto(indication, a.client)

    while True:
        readable, _, _ = select.select([sys.stdin, server] + list(by_relay), [], [])
        for r in readable:
            if r is sys.stdin:
                if not os.read(sys.stdin.fileno(), 4096):
                    with open(port_file + ".count", "w") as f:
                        f.write(str(relayed))
                    return
            elif r is server:
                message, client = server.recvfrom(65535)
                from_client(message, client)
            elif r in by_relay:
                a = by_relay[r]
                message, peer = r.recvfrom(65535)
                from_peer(a, message, peer)


if __name__ == "__main__":
    main()
