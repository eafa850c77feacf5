"""What an operator would script instead of Tidewarden, in Python: set the six
event lines (112-116 and 172) of every node's CR LF pcboard.dat.

Usage: set_event_lines.py ROOT ACTIVE START SUSPEND DISALLOW SLIDING UPLOAD_MINUTES
"""
import glob
import os
import sys

root = sys.argv[1]
values = [value.encode() for value in sys.argv[2:8]]
line_numbers = [112, 113, 114, 115, 116, 172]

for path in glob.glob(os.path.join(root, "PCB*", "pcboard.dat")):
    with open(path, "rb") as file:
        lines = file.read().split(b"\r\n")
    for number, value in zip(line_numbers, values):
        lines[number - 1] = value
    with open(path + ".new", "wb") as file:
        file.write(b"\r\n".join(lines))
    os.replace(path + ".new", path)
