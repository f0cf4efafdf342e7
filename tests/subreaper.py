#!/usr/bin/python3
"""Runs a command as a subreaper: what the command leaves running when it ends becomes this
process's child, not init's, so that it is known at once whether anything was left running,
without waiting to see whether something turns up. Writes "left" or "none" to LEFT (whole, by
a rename), then ends as the command ended, and what runs on is left to run.
Usage: subreaper.py LEFT COMMAND [ARGUMENT...]
"""
import ctypes
import os
import sys

PR_SET_CHILD_SUBREAPER = 36

# The command's words as the bytes they were given in: decoded in a locale whose characters
# Python's codecs read otherwise than the C library (EUC-JP's control bytes), they would not
# encode back.
words = open("/proc/self/cmdline", "rb").read().split(b"\0")[:-1]
left, command = sys.argv[1], words[len(words) - len(sys.argv) + 2:]
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    print("subreaper.py: cannot become a subreaper:", os.strerror(ctypes.get_errno()), file=sys.stderr)
    sys.exit(125)
child = os.fork()
if child == 0:
    try:
        os.execv(command[0], command)
    finally:
        os._exit(127)
_, status = os.waitpid(child, 0)
# What has ended is collected; what is still running stays.
running = False
while not running:
    try:
        running = os.waitpid(-1, os.WNOHANG)[0] == 0
    except ChildProcessError:
        break
with open(left + ".new", "w") as said:
    said.write("left" if running else "none")
os.rename(left + ".new", left)
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
