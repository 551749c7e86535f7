#!/usr/bin/python3
"""Runs a command under the score server's service restrictions that can be
had without systemd: the socket families the unit allows (AF_UNIX, AF_INET,
AF_INET6; any other socket() fails with EAFNOSUPPORT) and the system calls
its filter takes away (@privileged and @resources: changing users, mounts,
limits and priorities fail with EPERM), with no new privileges. The
writable paths are the caller's (bubblewrap binds them).

usage: confine.py COMMAND [ARG...]"""
import errno
import os
import socket
import sys

import seccomp

# The socket families a service of ours may open.
ALLOWED_FAMILIES = (socket.AF_UNIX, socket.AF_INET, socket.AF_INET6)

# What the unit's "SystemCallFilter=~@privileged @resources" removes, as far
# as a server could ever call it (systemd's lists, abridged to the calls
# that exist on every architecture Debian builds for).
DENIED = [
    # @privileged
    "acct", "bpf", "chroot", "clock_settime", "delete_module", "init_module", "ioperm",
    "iopl", "kexec_load", "mount", "pivot_root", "quotactl", "reboot", "setdomainname",
    "setfsgid", "setfsuid", "setgid", "setgroups", "sethostname", "setregid", "setresgid",
    "setresuid", "setreuid", "settimeofday", "setuid", "swapoff", "swapon", "umount2",
    "chown", "fchown", "fchownat", "lchown",
    # @resources
    "ioprio_set", "mbind", "migrate_pages", "move_pages", "set_mempolicy", "setpriority",
    "setrlimit", "prlimit64", "sched_setaffinity", "sched_setattr", "sched_setparam",
    "sched_setscheduler",
]


def main():
    if len(sys.argv) < 2:
        print("usage: confine.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    f = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    f.set_attr(seccomp.Attr.CTL_NNP, 1)
    for name in DENIED:
        try:
            f.add_rule(seccomp.ERRNO(errno.EPERM), name)
        except (RuntimeError, ValueError):
            pass  # not a call of this architecture
    # socket(family, ...): every family but the allowed ones refused (the
    # kernel knows fewer than 64).
    for family in range(64):
        if family not in ALLOWED_FAMILIES:
            f.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket",
                       seccomp.Arg(0, seccomp.EQ, family))
    f.add_rule(seccomp.ERRNO(errno.EAFNOSUPPORT), "socket", seccomp.Arg(0, seccomp.GE, 64))
    f.load()
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
