#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are kept in the repository; this script says what each one is
for and how the targets read their input (see the comment at the top of
each fuzz_<target>.cpp), and makes them again after a change of format:

    fuzz/seeds.py          rewrites every corpus from scratch
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def word(value):
    return struct.pack(">H", value & 0xFFFF)


# ---- console ---------------------------------------------------------------


def console_setup(rows=0, forty=False, mode=0, redirected=False, stdin_not_console=False,
                  cursor_row=0, cursor_column=0, shape=(6, 7)):
    flags = (1 if forty else 0) | (mode << 1) | (8 if redirected else 0) | (
        0x10 if stdin_not_console else 0)
    return bytes([rows, flags, cursor_row, cursor_column, shape[0], shape[1]])


def p(text):
    return b"p" + bytes([len(text)]) + text


def l(text):
    return b"l" + bytes([len(text)]) + text


def r(byte, count):
    return b"r" + bytes([byte]) + word(count)


def w(k, byte, line=False):
    return (b"W" if line else b"w") + bytes([k, byte])


def g(row, column):
    return b"g" + word(row) + word(column)


FLOW = (b"c" + l(b"VESKARO.EXE -- Fixes FrontDoor OKFILE.TXT Files -- VESKARO project")
        + l(b"-" * 71) + g(4, 1) + b"e" + l(b"Working...  Please Wait...") + g(6, 1) + b"e"
        + p(b"Opening... ") + l(b"OKFILE.TXT") + g(8, 5) + b"e" + p(b"Processing... ")
        + l(b"C:\\FILES\\NODES\\"))

CONSOLE = {
    "flow": console_setup() + FLOW,
    "flow_redirected": console_setup(redirected=True) + FLOW,
    "flow_40_columns_43_rows": console_setup(rows=1, forty=True) + FLOW,
    "monochrome_50_rows": console_setup(rows=2, mode=1, cursor_row=49, cursor_column=3) + FLOW,
    "graphics_mode_odd_rows": console_setup(rows=3, mode=2, shape=(0x27, 7)) + FLOW,
    "start_on_bottom_line": console_setup(cursor_row=24, cursor_column=80) + p(b"x") + l(b"y"),
    "fit_rule": console_setup() + g(6, 1) + p(b"Opening... ") + l(b"A" * 70) + g(8, 5) + p(b"Processing... ")
    + l(b"B" * 62) + r(ord("C"), 256) + r(ord("D"), 300),
    "wrap_pending": console_setup() + g(1, 1) + p(b"E" * 80) + p(b"F") + g(3, 1) + l(b"G" * 80)
    + p(b"") + l(b""),
    "control_bytes": console_setup() + b"c" + g(10, 78)
    + p(bytes(range(0x20))) + p(b"\x09\x09\x1c\x1d\x1e\x1f\x0b\x08\x1b") + l(b"a\x0cb"),
    "scroll_keeps_bottom_line": console_setup() + g(25, 1) + p(b"BOTTOM") + g(24, 1)
    + l(b"H" * 200) + r(0x0A, 30) + g(25, 80) + p(b"I") + p(b"J"),
    "locate_refused": console_setup() + b"c" + g(0, 1) + g(26, 1) + g(1, 0) + g(1, 81)
    + g(0xFFFF, 5) + g(256, 256) + g(25, 1),
    "advance_row": console_setup() + g(24, 5) + b"a" + b"a" + g(25, 9) + b"a" + p(b"K") + g(3, 3)
    + b"e",
    "printer_echo": console_setup() + b"c" + b"t" + l(b"echoed") + r(ord("L"), 100) + b"t"
    + l(b"not echoed"),
    "printer_fails": console_setup() + b"c" + b"t" + p(b"ok") + b"f" + l(b"refused"),
    "room_left": console_setup() + b"c" + w(2, ord("N")) + w(3, ord("O")) + g(7, 41)
    + w(1, ord("P"), True) + w(4, ord("Q")) + b"t" + w(2, ord("R")) + w(3, 0x09),
    "clear_eol_at_wrap_pending": console_setup() + g(5, 80) + p(b"M") + b"e" + g(5, 1) + b"e",
}

# ---- command tail ------------------------------------------------------------

COMMAND_TAIL = {
    "list": b"okfile.txt",
    "list_upper_with_blanks": b"   OKFILE.TXT  ",
    "list_absolute_drive": b"C:\\srv\\frontdoor\\okfile.txt",
    "list_slashes": b"/srv/frontdoor/okfile.txt",
    "list_dotdot": b"..\\frontdoor\\.\\okfile.txt",
    "list_then_cr": b"okfile.txt\rrest of the line",
    "list_then_zero": b"okfile.txt\x00rest",
    "usage_empty": b"",
    "usage_blanks": b"      ",
    "usage_cr": b"\r okfile.txt",
    "missing_file": b"okfile.tmp",
    "missing_path": b"nowhere\\okfile.txt",
    "directory": b"areas",
    "bad_character": b"ok+file.txt",
    "wildcard": b"*.txt",
    "long_base": b"okfilelist.txt",
    "above_root": b"..\\..\\..\\okfile.txt",
    "device_name": b"LPT1:",
    "no_such_drive": b"Q:okfile.txt",
    "no_such_drive_absolute": b"Q:\\okfile.txt",
    "too_long": b"C:\\" + b"\\".join([b"ABCDEFGH"] * 15) + b"\\X.TXT",
    "two_arguments": b"okfile.txt second",
    "high_bytes": b"\x80\x9a\xff.txt",
}

# ---- line reader ---------------------------------------------------------------

# read_ahead: 0 as the program has it, 1 none, 2 700 bytes, 3 1500 bytes.
def reader(data, device=False, fault=0, at=0, repeat=0, read_ahead=0):
    return bytes([(1 if device else 0) | fault << 1 | read_ahead << 3, at, repeat]) + data


LINE_READER = {
    "crlf": reader(b"C:\\FILES\r\nD:\\NODES\r\n"),
    "last_line_without_end": reader(b"one\r\ntwo"),
    "ctrl_z_ends_data": reader(b"one\r\n\x1atwo\r\n"),
    "ctrl_z_mid_line": reader(b"on\x1ae\r\n"),
    "cr_only": reader(b"a\rb\rc\r"),
    "lf_only": reader(b"a\nb\nc\n"),
    "lf_cr_pairs": reader(b"a\n\rb\n\r"),
    "empty_lines": reader(b"\r\n\r\n\r\r\n\n"),
    "zero_bytes": reader(b"a\x00b\r\n\x00\x00\r\n\x00"),
    "blanks_and_high_bytes": reader(b"  x y  \t\r\n\x80\xff\"',\r\n"),
    "empty_file": reader(b""),
    "buffer_edge": reader(b"A" * 510 + b"\r\n" + b"B" * 511 + b"\r" + b"\n" + b"C" * 512),
    "line_at_the_limit": reader(b"D" * 2047 + b"\r\n", repeat=15),
    "line_over_the_limit": reader(b"E" * 4000, repeat=15),
    "device": reader(b"one\r\n\x1atwo\r\nthree", device=True),
    "read_fails_io": reader(b"F" * 600 + b"\r\n" * 300, fault=1, at=1),
    "read_refused": reader(b"G\r\n" * 200, fault=2, at=0),
    "medium_gone": reader(b"H\r\n" * 200, fault=3, at=1),
    "device_read_fails": reader(b"abc\r\ndef", device=True, fault=1, at=4),
    "read_as_asked_fails_io": reader(b"F" * 600 + b"\r\n" * 300, fault=1, at=1, read_ahead=1),
    "read_as_asked_refused": reader(b"G\r\n" * 200, fault=2, at=0, read_ahead=1),
    "short_pieces": reader(b"A" * 510 + b"\r\n" + b"B" * 511 + b"\r" + b"\n" + b"C" * 512,
                           repeat=3, read_ahead=2),
    "short_pieces_fail": reader((b"I" * 40 + b"\r\n") * 90, repeat=3, fault=1, at=3,
                                read_ahead=3),
    "short_pieces_at_the_limit": reader(b"D" * 2047 + b"\r\n", repeat=15, read_ahead=2),
}

# ---- name resolution ------------------------------------------------------------

RESOLVE_NAME = {
    "relative": b"\x01okfile.txt",
    "absolute": b"\x01C:\\FIDO\\OKFILE.TXT",
    "other_drive": b"\x00d:files\\nodes.lst",
    "slashes": b"\x01/fido//areas/./x.y",
    "dotdot": b"\x01..\\..\\list.txt",
    "above_root": b"\x00..\\x",
    "long_base": b"\x01abcdefghijk.txt",
    "long_extension": b"\x01name.text   ",
    "second_dot": b"\x01a.b.c",
    "leading_dot": b"\x01.hidden",
    "bad_characters": b"\x01a+b;c",
    "wildcard_last": b"\x01dir\\*.txt",
    "wildcard_earlier": b"\x01d?r\\list",
    "device_name": b"\x01com1:",
    "no_such_drive": b"\x01q:list",
    "empty": b"\x01",
    "deep_limit": b"\x02" + b"\\".join([b"ABCDEFGH"] * 7),
    "deep_host_directory": b"\x03" + b"x\\" * 20,
    "root_only": b"\x00C:\\",
    "high_bytes": b"\x01\x80\x99\xe1.\xff",
    # 128 characters, then a separator: the 129th character is too many.
    "final_separator_over_the_limit": b"\x01C:\\" + b"\\".join([b"ABCDEFGH"] * 14) + b"\\",
}

# ---- directory probe ------------------------------------------------------------


def known(prefix, rooted, names, slash=False, root_slash=False):
    p = prefix | (8 if rooted else 0) | (0x10 if root_slash else 0)
    return b"k" + bytes([p, len(names)]) + bytes(n | (0x10 if slash else 0) for n in names)


def raw(path):
    return bytes([len(path)]) + path


# name indices: areas 0, AREAS 1, nodes 2, News 3, srv 4, FD 5, files 6,
# utils 7, okfile.txt 8, gone 9, locked 10, link 11, . 12, .. 13,
# "Sub Dir" 14, LONGDIRECTORYNAME 15
DIR_EXISTS = {
    "relative_names": b"\x00" + known(0, False, [0, 2]) + known(0, False, [1, 3]) + known(0, False, [0, 9]),
    "absolute_names": b"\x00" + known(1, True, [4, 5, 0, 2]) + known(1, True, [4, 6, 7], slash=True)
    + known(1, True, [], root_slash=True),
    "other_drive": b"\x08" + known(2, False, [2]) + known(2, True, [6, 2]) + known(2, True, [13])
    + known(2, False, [13, 6]),
    "file_and_locked": b"\x00" + known(0, False, [8]) + known(0, False, [10]) + known(0, False, [8, 0]),
    "link": b"\x00" + known(0, False, [11, 7]) + known(0, False, [11, 13, 0]),
    "dot_and_dotdot": b"\x03" + known(0, False, [12, 13, 3]) + known(1, True, [13]) + known(0, False, [13, 13, 13, 13]),
    "drive_gone_and_none": b"\x00" + known(3, True, [6]) + known(3, False, []) + known(4, True, [6])
    + known(4, False, [0]),
    "weird_current_directory": b"\x01" + raw(b"\\srv\\fd\\we\\ird:dir. \\Sub Dir") + raw(b"..\\..")
    + known(0, False, [13, 14]) + raw(b"C:\\srv\\fd\\we\\ird:dir. "),
    "long_current_directory": b"\x02" + raw(b"..") + known(0, False, [13, 15]) + raw(b"\\srv\\fd\\LongDirectoryName"),
    "d_current": b"\x1c" + known(0, False, [13]) + raw(b"C:areas") + raw(b"C:D:\\FILES") + raw(b"\\"),
    # ".." is taken as text: a name that does not exist, then "..".
    "dotdot_after_a_missing_name": b"\x08" + known(2, False, [0, 13]) + known(0, False, [9, 13, 0]),
    # Entries that change between probes, with the host's clock going and
    # stopped: a directory, the same in capitals, a file, nothing.
    "changing_entries": b"\x00" + b"".join(
        known(0, False, [0, 3]) + b"m" + bytes([state << 1]) + known(0, False, [0, 3])
        + known(0, False, [1, 3]) for state in (1, 2, 3, 0, 2, 1))
    + b"z" + b"".join(
        b"m" + bytes([state << 1]) + known(0, False, [0, 3]) for state in (1, 2, 3, 0, 3, 1, 0)),
    "changing_behind_a_link": b"\x00" + known(0, False, [11, 7]) + b"m\x03" + known(0, False, [11, 7])
    + b"z" + b"m\x05" + known(0, False, [11, 7]) + b"m\x01" + known(1, True, [4, 6, 7]),
    # G: is declared absent: false; F: and Q: have no mapping: not ready;
    # "1:" is no drive letter at all.
    "absent_and_unmapped": b"\x00" + known(5, True, [6]) + known(5, False, []) + known(4, True, [6])
    + known(4, False, []) + raw(b"Q:\\srv") + raw(b"g:srv") + raw(b"1:\\srv") + raw(b"C:G:\\srv"),
    # A directory the user may not search exists; a name its listing holds
    # cannot be told a directory, and stops the probe; one it lacks is not
    # there.
    "below_locked": b"\x00" + known(0, False, [10]) + known(0, False, [10, 2]) + known(0, False, [10, 13])
    + known(1, True, [4, 5, 10, 9]) + known(0, False, [10, 12]) + known(0, False, [10, 2, 0]),
    "raw_odd": b"\x00" + raw(b"") + raw(b"C") + raw(b"C:") + raw(b"\\\\") + raw(b"areas\\")
    + raw(b"a\x00reas") + raw(b"\x03:\\") + raw(b"areas\\nodes\\..\\News"),
}

# The drives file is the whole input: both kinds, and lines of each that
# are refused.
DRIVES_FILE = {
    "plain": b"# the sysop's drives\r\n\r\n C = ~/dos \r\nD=/srv/cd\r\nE=\r\n",
    "plain_refused": b"C=/srv/dos\nCD=/x\nC=dos\n/srv\nc=/srv/other\n",
    "dosbox": b"[sdl]\nfullscreen=false\n[autoexec]\n@echo off\nmount c ~/dos -freesize 1000\n"
    b"mount d /media/cdrom -t cdrom\nmount e \"/srv/my files\" -label X\nimgmount f /x.iso -t iso\nc:\n",
    "dosbox_headerless": b"mount c ~sysop/dos\r\nMOUNT d: /srv/cd -usecd 0 -ioctl\r\n",
    "dosbox_refused": b"[autoexec]\nmount c\nmount 1 /x\nmount c /x -t overlay\nmount -u c\n"
    b"mount c \"/x\nmount c /a /b\nmount c ~nobody\n[autoexec\nC=/x\n",
}

CORPORA = {
    "console": CONSOLE,
    "command_tail": COMMAND_TAIL,
    "line_reader": LINE_READER,
    "resolve_name": RESOLVE_NAME,
    "dir_exists": DIR_EXISTS,
    "drives_file": DRIVES_FILE,
}


def main():
    for target, seeds in CORPORA.items():
        directory = os.path.join(HERE, "corpus", target)
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
