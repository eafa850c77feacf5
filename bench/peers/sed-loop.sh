#!/bin/sh
# What an operator would script instead of Tidewarden: sed -i on every node's
# pcboard.dat, setting the six event lines (112-116 and 172) of CR LF files.
# Usage: sed-loop.sh ROOT ACTIVE START SUSPEND DISALLOW SLIDING UPLOAD_MINUTES
root=$1
for file in "$root"/PCB/pcboard.dat "$root"/PCB[0-9]*/pcboard.dat; do
    sed -i -e "112s/.*/$2\r/" -e "113s/.*/$3\r/" -e "114s/.*/$4\r/" \
        -e "115s/.*/$5\r/" -e "116s/.*/$6\r/" -e "172s/.*/$7\r/" "$file"
done
