#!/usr/bin/env python3
"""Checks the tree's include directions (docs/ARCHITECTURE.md, "Layers").

    check_layering.py --root SOURCE_DIR [--modules FILE --build BUILD_DIR]

Every #include of the C and C++ files under lib/, applications/, targets/, sim/ and host/ is
resolved to the file it names, and the pair (where the includer lies, what it includes) is
checked against the rules below. With --modules (the file the build writes: one line per
firmware module with its sources and its include folders) it also checks the firmware's include
path, and treats firmware sources that live under sim/ (a stand-in linked into the firmware
image, like the vendor's device support) as firmware.

Where a file lies:
  firmware     lib/, applications/, targets/ (but not the board layer's host half), and the
               firmware modules' sources under sim/
  board host   targets/vesk_hal/host/: the board layer's host half
  platform     sim/<stand-in>/include/: a platform's headers, as the firmware sees them
  sim          the rest of sim/: the stand-ins' own code and the simulation's controls
  host         host/: the other side of the host link

What each may include (besides the C and C++ standard library and third-party headers):
  firmware     the firmware's own headers; the platforms' headers by their names
               ("FreeRTOS.h", not "sim/kernel/include/FreeRTOS.h"); a firmware module under
               sim/ also its own stand-in's folder. Nothing else of sim/, nothing of host/ or
               tests/, no Linux or POSIX system header.
  board host   the firmware's headers, anything of sim/, Linux headers. Nothing of host/.
  platform     other platforms' headers by name; no Linux or POSIX system header (the firmware
               would see it). Nothing else of the tree.
  sim          anything of sim/; host/link/ (what both ends of the link share). Firmware
               headers only where EXCEPTIONS says.
  host         host/ only.

Computed includes (#include MACRO) are not followed; the include-path check covers them, since
nothing of sim/ but the platforms' folders is on the firmware's include path.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc", ".ipp")
SCANNED = ("lib", "applications", "targets", "sim", "host")
FIRMWARE_FOLDERS = ("lib", "applications", "targets")
TOP_FOLDERS = FIRMWARE_FOLDERS + ("sim", "host", "tests")
BOARD_HOST = "targets/vesk_hal/host"
INCLUDE = re.compile(r'^\s*#\s*include(?:_next)?\s*([<"])([^">]+)[">]')

# The firmware headers that the simulation includes because it must, with the reason.
EXCEPTIONS = {
    ("sim/coproc/main.cpp", "lib/version/version.h"):
        "zorbel-coproc --version prints the image's version record (constant data of the "
        "firmware) before the co-processor is powered",
}

# System interfaces of Linux and POSIX: the firmware runs on the chip's C library, which has
# none of them; only the board layer's host half and the simulation reach the host.
LINUX_HEADERS = {
    "unistd.h", "pthread.h", "semaphore.h", "sched.h", "fcntl.h", "poll.h", "dirent.h",
    "dlfcn.h", "link.h", "elf.h", "termios.h", "netdb.h", "execinfo.h", "ucontext.h", "spawn.h",
    "pwd.h", "grp.h", "syslog.h", "mqueue.h", "aio.h", "malloc.h", "features.h",
}
LINUX_PREFIXES = ("sys/", "linux/", "asm/", "bits/", "gnu/", "netinet/", "arpa/", "net/")


def is_under(path, folder):
    return path == folder or path.startswith(folder + "/")


def platform_folder(rel):
    """sim/<stand-in>/include when `rel` lies in one, else None."""
    parts = rel.split("/")
    if len(parts) >= 3 and parts[0] == "sim" and parts[2] == "include":
        return "/".join(parts[:3])
    return None


def standin_folder(rel):
    parts = rel.split("/")
    return "/".join(parts[:2]) if len(parts) >= 2 and parts[0] == "sim" else None


def is_linux_header(name):
    return name in LINUX_HEADERS or name.startswith(LINUX_PREFIXES)


class Tree:
    def __init__(self, root):
        self.root = os.path.realpath(root)
        sim = os.path.join(self.root, "sim")
        self.platform_dirs = sorted(
            "sim/%s/include" % d for d in (os.listdir(sim) if os.path.isdir(sim) else [])
            if os.path.isdir(os.path.join(sim, d, "include")))

    def rel(self, path):
        """The path relative to the root, or None outside the tree."""
        real = os.path.realpath(path)
        if real == self.root:
            return "."
        if real.startswith(self.root + os.sep):
            return os.path.relpath(real, self.root).replace(os.sep, "/")
        return None

    def resolve(self, includer, quote, name):
        """The file an include names, relative to the root (None: not in the tree)."""
        candidates = []
        if quote == '"':
            candidates.append(os.path.join(self.root, os.path.dirname(includer), name))
        candidates.append(os.path.join(self.root, name))
        candidates.append(os.path.join(self.root, "lib", name))
        candidates += [os.path.join(self.root, d, name) for d in self.platform_dirs]
        for c in candidates:
            if os.path.isfile(c):
                return self.rel(c)
        return None

    def sources(self):
        for top in SCANNED:
            base = os.path.join(self.root, top)
            for folder, dirs, files in os.walk(base):
                dirs.sort()
                for f in sorted(files):
                    if f.endswith(SOURCE_SUFFIXES):
                        yield self.rel(os.path.join(folder, f))


def kind_of(rel, firmware_in_sim):
    if is_under(rel, BOARD_HOST):
        return "board host"
    if rel.split("/")[0] in FIRMWARE_FOLDERS or rel in firmware_in_sim:
        return "firmware"
    if platform_folder(rel):
        return "platform"
    if is_under(rel, "sim"):
        return "sim"
    if is_under(rel, "host"):
        return "host"
    return "other"


def check_include(includer, kind, name, target):
    """The reason the include breaks a rule, or None."""
    spelled = name.replace("\\", "/")
    if target is None and spelled.split("/")[0] in TOP_FOLDERS:
        # A path into the tree that names no file yet is judged by where it points.
        target = os.path.normpath(spelled).replace(os.sep, "/")
    if target is None:
        # Outside the tree: the system's, a third party's or the build's headers.
        if is_linux_header(spelled) and kind in ("firmware", "platform"):
            return "a Linux system header (only the board layer's host half and sim/ reach the host)"
        return None

    top = target.split("/")[0]
    target_platform = platform_folder(target)
    by_name = target_platform is not None and spelled == os.path.relpath(target, target_platform)

    if kind == "firmware":
        if target_platform:
            return None if by_name else "a platform header by its path: include it by its name, " \
                "\"%s\"" % os.path.relpath(target, target_platform)
        in_sim = is_under(includer, "sim")
        if top == "sim":
            if in_sim and standin_folder(target) == standin_folder(includer):
                return None  # a firmware module's own stand-in folder
            return "a header of the simulation (the firmware sees only the platforms' include folders)"
        if top == "host":
            return "a header of the host side"
        if top in FIRMWARE_FOLDERS:
            # A platform's code (the vendor's device support, say) lies below the firmware that
            # uses it.
            return "a firmware header in a platform's code" if in_sim else None
        return "a header outside the firmware's folders (%s/)" % top
    if kind == "board host":
        if top == "host":
            return "a header of the host side"
        if top in FIRMWARE_FOLDERS or top == "sim":
            return None
        return "a header outside the firmware's and the simulation's folders (%s/)" % top
    if kind == "platform":
        if target_platform:
            return None if by_name else "another platform header by its path, not its name"
        return "a header that is not a platform's: the firmware would see it through this one"
    if kind == "sim":
        if top == "sim":
            return None
        if is_under(target, "host/link"):
            return None
        if top == "host":
            return "a header of the host side other than host/link/ (what both ends share)"
        if top in FIRMWARE_FOLDERS:
            if (includer, target) in EXCEPTIONS:
                return None
            return "a firmware header (the simulation reaches the firmware only through the " \
                "callbacks of the platforms' interfaces)"
        return "a header outside sim/ and host/link/ (%s/)" % top
    if kind == "host":
        if top == "host":
            return None
        if top == "sim":
            return "a header of the simulation (the host side is the other processor's program)"
        if top in FIRMWARE_FOLDERS:
            return "a firmware header (the host keeps its own codecs; tests check that they agree)"
        return "a header outside host/ (%s/)" % top
    return None


def check_sources(tree, firmware_in_sim):
    problems = []
    count = 0
    for rel in tree.sources():
        count += 1
        kind = kind_of(rel, firmware_in_sim)
        with open(os.path.join(tree.root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, name = m.group(1), m.group(2).strip()
                target = tree.resolve(rel, quote, name)
                reason = check_include(rel, kind, name, target)
                if reason:
                    shown = '"%s"' % name if quote == '"' else "<%s>" % name
                    problems.append("%s:%d: %s file includes %s: %s" % (rel, number, kind, shown, reason))
    return problems, count


def read_modules(path):
    """[(name, source_dir, [source], [include folder])] from the build's list."""
    modules = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            name, source_dir, sources, includes = (line.split("\t") + ["", "", ""])[:4]
            modules.append((name, source_dir, [s for s in sources.split(";") if s],
                            [d for d in includes.split(";") if d]))
    return modules


def module_sources(tree, modules):
    out = set()
    for _, source_dir, sources, _ in modules:
        for s in sources:
            rel = tree.rel(s if os.path.isabs(s) else os.path.join(source_dir, s))
            if rel and is_under(rel, "sim"):
                out.add(rel)
    return out


def check_folder(rel, board_host):
    """Why a folder of the source tree may not be on a firmware module's include path, or None."""
    if rel == ".":
        return "the whole source tree (it holds sim/, host/ and tests/)"
    top = rel.split("/")[0]
    if top in FIRMWARE_FOLDERS:
        return None
    if platform_folder(rel):
        return None
    if top == "sim":
        return None if board_host else "a folder of the simulation that is not a platform's include folder"
    return "a folder outside the firmware's (%s/)" % top


def check_include_path(tree, modules, build):
    problems = []
    build = os.path.realpath(build) if build else None
    for name, source_dir, sources, includes in modules:
        src_rel = tree.rel(source_dir) or ""
        board_host = is_under(src_rel, BOARD_HOST)
        for d in dict.fromkeys(includes):
            real = os.path.realpath(d)
            in_build = build is not None and (real == build or real.startswith(build + os.sep))
            rel = None if in_build else tree.rel(d)
            if rel is not None:
                reason = check_folder(rel, board_host)
                if reason:
                    problems.append("module %s: include folder %s: %s" % (name, d, reason))
                continue
            # A folder of the build, or of the system: the links it holds into the tree count as
            # folders of the tree.
            if not os.path.isdir(d):
                continue
            for entry in sorted(os.listdir(d)):
                full = os.path.join(d, entry)
                if not os.path.islink(full):
                    continue
                linked = tree.rel(full)
                if linked is None:
                    continue
                reason = check_folder(linked, board_host)
                if reason:
                    problems.append("module %s: include folder %s links %s to %s: %s"
                                    % (name, d, entry, linked, reason))
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--modules", help="the build's list of firmware modules")
    parser.add_argument("--build", help="the build folder (it may lie inside the source tree)")
    args = parser.parse_args(argv)

    tree = Tree(args.root)
    modules = read_modules(args.modules) if args.modules else []
    problems, count = check_sources(tree, module_sources(tree, modules))
    problems += check_include_path(tree, modules, args.build)
    for p in problems:
        print(p)
    if problems:
        print("layering: %d violation(s) in %d files" % (len(problems), count), file=sys.stderr)
        return 1
    print("layering: %d files and %d firmware modules follow the include directions" % (count, len(modules)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
