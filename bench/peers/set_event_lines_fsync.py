"""What a careful operator would script instead of Tidewarden, in Python, with
its promises: set the six event lines (112-116 and 172) of every node's CR LF
pcboard.dat, node by node in node order, each through a temporary file beside
it that keeps the old file's mode, is flushed to disk and renamed over it, and
the node folders flushed once their renames are done.

Usage: set_event_lines_fsync.py ROOT ACTIVE START SUSPEND DISALLOW SLIDING UPLOAD_MINUTES
"""
import errno
import os
import re
import sys
import tempfile
import time

root = sys.argv[1]
values = [value.encode() for value in sys.argv[2:8]]
line_numbers = [112, 113, 114, 115, 116, 172]
# What a share may not carry: then it goes without, as Tidewarden does.
UNSUPPORTED = {errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP, errno.EPERM}


def carried(action):
    try:
        action()
    except OSError as error:
        if error.errno not in UNSUPPORTED:
            raise


def replace(temporary, path):
    # SMB refuses the rename while the client still holds either file, which it lets go a moment after the close.
    for tries in range(200):
        try:
            return os.replace(temporary, path)
        except OSError as error:
            if error.errno != errno.EBUSY or tries == 199:
                raise
            time.sleep(0.01)


def node_number(name):
    match = re.fullmatch(r"PCB(\d*)", name)
    return (int(match.group(1) or 1)) if match else None


nodes = sorted((number, name) for name in os.listdir(root) if (number := node_number(name)) is not None)
for _, name in nodes:
    folder = os.path.join(root, name)
    path = os.path.join(folder, "pcboard.dat")
    with open(path, "rb") as file:
        mode = os.fstat(file.fileno()).st_mode & 0o7777
        lines = file.read().split(b"\r\n")
    for number, value in zip(line_numbers, values):
        lines[number - 1] = value
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".pcboard.dat.")
    with os.fdopen(descriptor, "wb") as file:
        file.write(b"\r\n".join(lines))
        carried(lambda: os.fchmod(file.fileno(), mode))
        file.flush()
        os.fsync(file.fileno())
    replace(temporary, path)
for _, name in nodes:
    folder = os.open(os.path.join(root, name), os.O_RDONLY | os.O_DIRECTORY)
    carried(lambda: os.fsync(folder))
    os.close(folder)
