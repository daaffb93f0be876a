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

CORPORA = {
    "console": CONSOLE,
    "command_tail": COMMAND_TAIL,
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
