#!/usr/bin/env python3
"""A stand-in for the lobby server in tests: a small WebSocket server on 127.0.0.1 speaking enough of the JSON lobby
protocol for clients to meet (welcome, hello, list, create, join, set_ready with the member's offers, lobby_update,
chat, start/launch, leave) and for a host to publish the room's match capabilities (set_match_caps; a joiner that does
not offer every package of the room's mod plan gets the "need_mods" error). The real service is not reachable from the
test machines.

Usage: lobby_stand_in.py PORT_FILE   (the chosen port is written to PORT_FILE once the server listens; the server
exits when its parent closes stdin or after 120 s). LOBBY_STAND_IN_TRANSPORT names the launch's transport ("direct"
when unset)."""
import base64
import hashlib
import json
import os
import select
import socket
import struct
import sys
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC11B65"
LAUNCH_TRANSPORT = os.environ.get("LOBBY_STAND_IN_TRANSPORT", "direct")


def frame(text):
    data = text.encode()
    if len(data) < 126:
        return bytes([0x81, len(data)]) + data
    return bytes([0x81, 126]) + struct.pack(">H", len(data)) + data


class Client:
    def __init__(self, sock, n):
        self.sock = sock
        self.buf = b""
        self.open = False
        self.player_id = "p%d" % n
        self.name = ""
        self.room = None
        self.bind = ""
        self.ready = False
        self.offers = {}

    def send(self, obj):
        self.sock.sendall(frame(json.dumps(obj, separators=(",", ":"))))


class Server:
    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.clients = {}
        self.rooms = {}
        self.players = 0
        self.room_count = 0

    def endpoint(self, client):
        port = client.bind.rsplit(":", 1)[-1] if ":" in client.bind else "0"
        return "127.0.0.1:" + port

    def members(self, room):
        return [c for c in self.clients.values() if c.room == room["id"]]

    def room_message(self, op, room, extra):
        host, guests = room["host"], [c for c in self.members(room) if c is not room["host"]]
        message = {"op": op, "lobby_id": room["id"], "session_id": room["session"],
                   "host_player_id": host.player_id, "host_endpoint": self.endpoint(host),
                   "guest_endpoint": self.endpoint(guests[0]) if guests else "",
                   "player_count": len(self.members(room)), "max_slots": room["max_slots"],
                   "slots": [dict({"slot": i, "player_id": c.player_id, "display_name": c.name, "ready": c.ready},
                                  **c.offers) for i, c in enumerate([host] + guests)]}
        if room.get("caps") is not None:
            message["match_caps"] = room["caps"]
        message.update(extra)
        return message

    def missing_mods(self, room, msg):
        plan = (room.get("caps") or {}).get("mods") or []
        offered = {p.get("id") for p in (msg.get("mod_offer") or {}).get("pkgs", [])}
        return [p for p in plan if p.get("id") not in offered]

    def handshake(self, client):
        end = client.buf.find(b"\r\n\r\n")
        if end < 0:
            return
        request = client.buf[:end].decode(errors="replace")
        client.buf = client.buf[end + 4:]
        key = ""
        for line in request.split("\r\n"):
            if line.lower().startswith("sec-websocket-key:"):
                key = line.split(":", 1)[1].strip()
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        answer = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode()
        # The answer arrives in two pieces, the second with the first frame behind it.
        client.sock.sendall(answer[:20])
        time.sleep(0.05)
        welcome = frame(json.dumps({"op": "welcome", "player_id": client.player_id}))
        client.sock.sendall(answer[20:] + welcome)
        client.open = True

    def frames(self, client):
        while len(client.buf) >= 2:
            b0, b1 = client.buf[0], client.buf[1]
            if not b1 & 0x80:
                raise ConnectionError("unmasked client frame")
            length, at = b1 & 0x7F, 2
            if length == 126:
                if len(client.buf) < 4:
                    return
                length, at = struct.unpack(">H", client.buf[2:4])[0], 4
            elif length == 127:
                raise ConnectionError("64-bit frame")
            if len(client.buf) < at + 4 + length:
                return
            mask = client.buf[at:at + 4]
            data = bytes(x ^ mask[i % 4] for i, x in enumerate(client.buf[at + 4:at + 4 + length]))
            client.buf = client.buf[at + 4 + length:]
            if b0 & 0x0F == 8:
                raise ConnectionError("close")
            if b0 & 0x0F == 1:
                self.handle(client, json.loads(data.decode()))

    def handle(self, client, msg):
        op = msg.get("op")
        if op == "hello":
            client.name = msg.get("display_name", "")
        elif op == "list":
            client.send({"op": "lobby_list", "lobbies": [
                {"lobby_id": r["id"], "name": r["name"], "game_name": r["game_name"], "game_version": r["game_version"],
                 "player_count": len(self.members(r)), "max_slots": r["max_slots"], "has_password": bool(r["password"]),
                 "host_endpoint": self.endpoint(r["host"])}
                for r in self.rooms.values()]})
        elif op == "create":
            self.room_count += 1
            room = {"id": "room-%d" % self.room_count, "name": msg.get("name", ""), "password": msg.get("password", ""),
                    "host": client, "session": 1, "max_slots": msg.get("max_slots", 2),
                    "game_name": msg.get("game_name", ""), "game_version": msg.get("game_version", "")}
            self.rooms[room["id"]] = room
            client.room, client.bind = room["id"], msg.get("host_bind", "")
            client.send(self.room_message("created", room, {"local_slot": 0}))
        elif op == "join":
            room = self.rooms.get(msg.get("lobby_id"))
            if room is None:
                client.send({"op": "error", "code": "gone"})
            elif room["password"] != msg.get("password", ""):
                client.send({"op": "error", "code": "bad_password"})
            elif len(self.members(room)) >= room["max_slots"]:
                client.send({"op": "error", "code": "full"})
            elif self.missing_mods(room, msg):
                client.send({"op": "error", "code": "need_mods", "can_transfer": False,
                             "need_mods": self.missing_mods(room, msg)})
            else:
                client.room, client.bind = room["id"], msg.get("guest_bind", "")
                client.send(self.room_message("joined", room, {"local_slot": len(self.members(room)) - 1}))
                for member in self.members(room):
                    member.send(self.room_message("lobby_update", room, {}))
        elif op == "set_match_caps" and client.room in self.rooms:
            room = self.rooms[client.room]
            if room["host"] is not client:
                client.send({"op": "error", "code": "not_host"})
                return
            room["caps"] = msg.get("match_caps")
            for member in self.members(room):
                member.send(self.room_message("lobby_update", room, {}))
        elif op == "set_ready" and client.room in self.rooms:
            client.ready = bool(msg.get("ready"))
            client.offers = {k: msg[k] for k in ("bios_offer", "memcard_offer") if k in msg}
            for member in self.members(self.rooms[client.room]):
                member.send(self.room_message("lobby_update", self.rooms[client.room], {}))
        elif op == "chat" and client.room in self.rooms:
            for member in self.members(self.rooms[client.room]):
                member.send({"op": "chat", "from_player_id": client.player_id, "from": client.name,
                             "text": msg.get("text", "")})
        elif op == "start" and client.room in self.rooms:
            room = self.rooms[client.room]
            if room["host"] is not client:
                client.send({"op": "error", "code": "not_host"})
                return
            room["session"] += 1
            for member in self.members(room):
                member.send(self.room_message("launch", room, {"transport": LAUNCH_TRANSPORT}))
        elif op == "leave" and client.room in self.rooms:
            room = self.rooms[client.room]
            client.room = None
            client.send({"op": "left"})
            for member in self.members(room):
                member.send(self.room_message("lobby_update", room, {}))

    def run(self, port_file):
        temp = port_file + ".tmp"
        with open(temp, "w") as out:
            out.write(str(self.listener.getsockname()[1]))
        os.rename(temp, port_file)
        give_up = time.time() + 120
        while time.time() < give_up:
            socks = [self.listener, sys.stdin] + [c.sock for c in self.clients.values()]
            ready, _, _ = select.select(socks, [], [], 0.5)
            for sock in ready:
                if sock is sys.stdin:
                    if not os.read(sys.stdin.fileno(), 1):
                        return
                elif sock is self.listener:
                    conn, _ = self.listener.accept()
                    self.players += 1
                    self.clients[conn] = Client(conn, self.players)
                else:
                    client = self.clients[sock]
                    data = sock.recv(65536)
                    try:
                        if not data:
                            raise ConnectionError("closed")
                        client.buf += data
                        if not client.open:
                            self.handshake(client)
                        if client.open:
                            self.frames(client)
                    except (ConnectionError, ValueError, OSError):
                        sock.close()
                        del self.clients[sock]


if __name__ == "__main__":
    Server().run(sys.argv[1])
