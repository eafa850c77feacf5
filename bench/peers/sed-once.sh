#!/bin/sh
# What an operator would more likely type: one sed -i over every node's
# pcboard.dat (-i numbers each file's lines on their own), setting the six
# event lines (112-116 and 172) of CR LF files. Nothing is flushed.
# Usage: sed-once.sh ROOT ACTIVE START SUSPEND DISALLOW SLIDING UPLOAD_MINUTES
root=$1
exec sed -i -e "112s/.*/$2\r/" -e "113s/.*/$3\r/" -e "114s/.*/$4\r/" \
    -e "115s/.*/$5\r/" -e "116s/.*/$6\r/" -e "172s/.*/$7\r/" "$root"/PCB/pcboard.dat "$root"/PCB[0-9]*/pcboard.dat
