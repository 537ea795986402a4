#!/usr/bin/python3
"""An SSH server for the tests that plays a hostile host (paramiko, from Debian's python3-paramiko).

    hostile_ssh_server.py MODE PORT_FILE [LOG] [COUNT]

It listens on a free port of 127.0.0.1, writes that port to PORT_FILE once it listens, and
serves connections until it is killed. Its host key is made afresh at every start.

MODE:
  log-passwords  refuses every sign-in; each password offered (by the password method or as a
                 keyboard-interactive answer) is appended to LOG, one per line
  open-channels  takes any password and serves a shell channel; once the client has asked for
                 the shell it opens COUNT channels of each kind nobody asked for toward the client
                 (x11, forwarded-tcpip, auth-agent@openssh.com), one after another, and then
                 writes "flood done refused=R accepted=A unanswered=U" into the shell channel
"""
import os
import socket
import sys
import threading

import paramiko

mode = sys.argv[1]
port_file = sys.argv[2]
log_path = sys.argv[3] if len(sys.argv) > 3 else None
count = int(sys.argv[4]) if len(sys.argv) > 4 else 0
host_key = paramiko.ECDSAKey.generate()
log_lock = threading.Lock()

# An answer that does not come within this time counts as unanswered (the client held the open).
OPEN_WAIT_S = 10


def log(text):
    with log_lock, open(log_path, "a") as f:
        f.write(text + "\n")


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.shell = threading.Event()

    def get_allowed_auths(self, username):
        return "password,keyboard-interactive"

    def check_auth_password(self, username, password):
        if mode == "log-passwords":
            log(password)
            return paramiko.AUTH_FAILED
        return paramiko.AUTH_SUCCESSFUL

    def check_auth_interactive(self, username, submethods):
        return paramiko.InteractiveQuery("", "", ("Password: ", False))

    def check_auth_interactive_response(self, responses):
        for r in responses:
            if mode == "log-passwords":
                log(r)
        return paramiko.AUTH_FAILED if mode == "log-passwords" else paramiko.AUTH_SUCCESSFUL

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_pty_request(self, *args):
        return True

    def check_channel_shell_request(self, channel):
        self.shell.set()
        return True


def flood(transport, shell):
    refused = accepted = unanswered = 0
    kinds = [
        lambda: transport.open_channel("x11", src_addr=("127.0.0.1", 6010), timeout=OPEN_WAIT_S),
        lambda: transport.open_channel(
            "forwarded-tcpip", dest_addr=("127.0.0.1", 8080), src_addr=("127.0.0.1", 40000), timeout=OPEN_WAIT_S
        ),
        lambda: transport.open_channel("auth-agent@openssh.com", timeout=OPEN_WAIT_S),
    ]
    for open_one in kinds:
        for _ in range(count):
            try:
                chan = open_one()
                accepted += 1
                chan.close()
            except paramiko.ChannelException:
                refused += 1
            except paramiko.SSHException:
                unanswered += 1
                break
    shell.sendall(f"flood done refused={refused} accepted={accepted} unanswered={unanswered}\r\n".encode())


def serve(sock):
    transport = paramiko.Transport(sock)
    transport.add_server_key(host_key)
    server = Server()
    try:
        transport.start_server(server=server)
    except (paramiko.SSHException, EOFError, OSError):
        return
    shell = transport.accept(60)
    if shell is None:
        transport.close()
        return
    if mode == "open-channels" and server.shell.wait(60):
        flood(transport, shell)
    # Keeps the connection until the client leaves.
    while transport.is_active():
        data = shell.recv(4096)
        if not data:
            break


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))

    os.rename(port_file + ".tmp", port_file)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    main()
