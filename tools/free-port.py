#!/usr/bin/env python3
# Prints a free TCP port on 127.0.0.1 below the kernel's ephemeral range, so that no client
# connection takes it between this check and a server's bind.
import random
import socket

for _ in range(1000):
    port = random.randint(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
