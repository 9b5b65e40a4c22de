#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets: the inputs that the text rules
and the command line treat specially, each in a file of its own.

Run it again after changing a seed here; the files it writes are committed.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

# fuzz_conversion: six bytes that steer the run, then the text.
WIDTH = {1: 0x00, 2: 0x01, 4: 0x02, 3: 0x03, -1: 0xFF}
KEYBOARD, FAIL_ONE_READ, INTERRUPT, FILL = 0x01, 0x02, 0x04, 0x88


def conversion(width=1, flags=0, seed=0x2A, failing_read=0, text=b""):
    seed_bytes = bytes([seed & 0xFF, (seed >> 8) & 0xFF, (seed >> 16) & 0xFF,
                        ((seed >> 24) & 0xF0) | failing_read])
    return bytes([WIDTH[width], flags]) + seed_bytes + text


NEAR_LIMITS = (b"2147483647 2147483648 -2147483648 -2147483649 4294967295 4294967296 "
               b"9999999999 -9999999999 1000000000 02147483648 -02147483648 21474836470\n")
MIXED = b" ".join(b"%d" % (n * 7919 % 100003 - 50000) for n in range(200)) + b"\n"
# Words across the edges of 64-byte windows, a carriage return before a
# blank in every form, and one as the last byte of a window.
WINDOW_EDGES = (b"1 " * 31 + b"\r\n-123456789\r 42\r\t7 \r\r\n" + b" " * 40 + b"+0000000000000012"
                + b" " * 45 + b"9\r\n" + b"12\r3 " * 10 + b"\n")

CONVERSION = {
    "cr_joins": conversion(2, text=b"12\r34\n"),
    "cr_cr": conversion(1, KEYBOARD, text=b"1\r\r2 end\n"),
    "cr_lf": conversion(1, text=b"1\r\n2\r\n\r\n3"),
    "cr_at_end": conversion(1, text=b"7\r"),
    "cr_before_end_of_data": conversion(1, text=b"5\r\x1a6 7"),
    "end_of_data_first": conversion(1, text=b"\x1a1 2\n"),
    "end_of_data_in_word": conversion(1, text=b"5 6\x1a7 8\n"),
    "end_of_data_after_blank": conversion(1, KEYBOARD, text=b"5 \x1a7 end\n"),
    "end_of_data_last": conversion(2, text=b"1 2\x1a"),
    "zero_in_word": conversion(1, text=b"12\x0034 9\n"),
    "zero_first": conversion(1, text=b"\x00 5 \x00\x00\n"),
    "high_bytes": conversion(1, text=b"12\xb0 \xff9 \x80 \xa0\n"),
    "mark": conversion(1, text=b"\xef\xbb\xbf12 13\n"),
    "mark_partial": conversion(1, text=b"\xef\xbb12 \xef1\n"),
    "mark_late": conversion(1, text=b"1 \xef\xbb\xbf2\n"),
    "mark_only": conversion(1, KEYBOARD, text=b"\xef\xbb\xbf"),
    "mark_cut_by_end_of_data": conversion(1, text=b"\xef\xbb\x1a"),
    "signs": conversion(1, text=b"+ - +5 -5 +-5 -+5 --5 ++5 5-3 -\n"),
    "huge_digits": conversion(4, text=b"0" * 120 + b"7 " + b"9" * 150 + b" -" + b"9" * 150 +
                              b" -" + b"0" * 30 + b"2147483648\n"),
    "stop_word_cases": conversion(1, KEYBOARD, text=b"1 ends en END eNd 2\n"),
    "stop_word_lower": conversion(2, KEYBOARD, text=b"3\nend\n4\n"),
    "stop_word_with_zero": conversion(1, KEYBOARD, text=b"5 end\x00xyz 6\n"),
    "stop_word_split_by_zero": conversion(1, KEYBOARD, text=b"e\x00nd 4 End"),
    "stop_word_last": conversion(1, KEYBOARD, text=b"5 end"),
    "end_in_a_file": conversion(2, text=b"7 end 8\n"),
    "near_limits": conversion(4, text=NEAR_LIMITS),
    "near_limits_width_2": conversion(2, KEYBOARD, text=NEAR_LIMITS + b"end\n"),
    "width_3": conversion(3, text=b"1 2 3\n"),
    "width_minus_1": conversion(-1, KEYBOARD, text=b"1 2 end\n"),
    "read_fails_first": conversion(1, FAIL_ONE_READ, failing_read=0, text=b"1 2 3\n"),
    "read_fails_later": conversion(2, FAIL_ONE_READ, seed=7, failing_read=3,
                                   text=b"10 20 30 40 50 60 70 80 90\n"),
    "read_fails_in_mark": conversion(1, FAIL_ONE_READ, seed=0, failing_read=1,
                                     text=b"\xef\xbb\xbf1\n"),
    "interrupted_reads": conversion(4, INTERRUPT | KEYBOARD, text=b"1 -2 300 end\n"),
    "full_block": conversion(2, FILL | 0x10, seed=5, text=b"23 45\r\n6 -7"),
    "full_block_of_blanks": conversion(1, FILL, seed=1, text=b"8\x1a9"),
    "mixed_numbers": conversion(2, text=MIXED),
    # The high nibble of the seed's top byte picks the plain-word kernel.
    **{f"window_edges_kernel_{k}": conversion(4, seed=k << 28 | 0x2A, text=WINDOW_EDGES)
       for k in range(3)},
}

# fuzz_arguments: the argument count with two flags, a seed, then the
# arguments each ended by a zero byte, then what is typed.
INPUT_FAILS, OUTPUT_FAILS = 0x10, 0x20


def arguments(args, typed=b"", flags=0, seed=3):
    return bytes([len(args) | flags, seed]) + b"".join(a + b"\0" for a in args) + typed


ARGUMENTS = {
    "names": arguments([b".out.bin", b",in.txt"], b"1 2\n"),
    "keyboard": arguments([b".o.bin", b"/s2"], b"1 -2 300 end\n"),
    "dot_alone_asks": arguments([b".a.bin", b"."], b"p.bin 5 end\n"),
    "comma_alone": arguments([b",in.txt", b","], b"o.bin 3 end\n"),
    "ask_input": arguments([b"/if", b".o.bin"], b"in.txt\n9\n"),
    "ask_input_cases": arguments([b"/IF", b"/If", b"/ifx"], b"a b c\n"),
    "ask_input_no_answer": arguments([b",in.txt", b"/if"]),
    "two_typed_words": arguments([b"/if"], b"in.txt o.bin\n"),
    "typed_answers_odd": arguments([b"/if"], b"\xef\xbb\xbf\r\nx\x00y\rz  o\x1aq"),
    "widths": arguments([b"/s2", b"/S4", b"/s260", b"/s-255", b"/s128", b"/s255"], b"o 1 end"),
    "widths_odd": arguments([b"/s99999999999", b"/s2k", b"/s", b"/s \t5", b"/s+-3", b"/s-0"]),
    "width_prefix_only_first": arguments([b"x/s4", b"./s4", b"-usage/s2", b"\\s2", b"/s"]),
    "usage": arguments([b"-usage", b"-HELP", b"-?", b"-h", b"-Usage "], b"o end\n"),
    "empty_argument": arguments([b""], b"o.bin\n5 end\n"),
    "same_file": arguments([b".in.txt", b",in.txt"], b"1\n"),
    "opens_fail": arguments([b".o", b",i"], b"1\n", flags=INPUT_FAILS | OUTPUT_FAILS),
    "output_fails": arguments([b".o"], b"1 end\n", flags=OUTPUT_FAILS),
    "no_output_name": arguments([b"/s2"]),
    "long_input_name": arguments([b".o", b"," + b"i" * 4100], b"1\n"),
}

# fuzz_parallel: seven bytes that steer the run, then the text.
SHORT, INTERRUPTED, UNREADABLE, FAILS_WHOLE, REPEATED = 0x01, 0x02, 0x04, 0x08, 0x10


def failing_write(nth):
    return (nth + 1) << 5


def parallel(width=1, flags=0, chunk=16, workers=4, unreadable_from=0, text=b""):
    return bytes([WIDTH[width], flags, (chunk - 1) & 0xFF, (chunk - 1) >> 8, workers - 1,
                  unreadable_from & 0xFF, unreadable_from >> 8]) + text


PARALLEL = {
    "mixed_small_chunks": parallel(4, chunk=8, workers=8, text=MIXED),
    "near_limits": parallel(4, chunk=5, text=NEAR_LIMITS),
    "cr_everywhere": parallel(2, chunk=3, text=b"1\r 2\r\r 3\r\n4\r\r\r\n5 6\r7\r\n" * 8),
    "end_of_data_late": parallel(1, chunk=4, text=MIXED[:200] + b"\x1a" + MIXED[200:400]),
    "mark_and_odd_bytes": parallel(1, chunk=2, workers=3,
                                   text=b"\xef\xbb\xbf12\x00 \xb0 \v5\f6 end +7 -8 " * 4),
    "long_word": parallel(4, chunk=7, text=b"1 " + b"9" * 300 + b" 2 3 " + b"0" * 50 + b"4 5\n"),
    "unreadable_tail": parallel(2, UNREADABLE, chunk=9, workers=5, unreadable_from=333, text=MIXED),
    "short_interrupted_reads": parallel(4, SHORT | INTERRUPTED, chunk=11, workers=6, text=MIXED),
    "width_3": parallel(3, chunk=6, text=MIXED[:300]),
    "nothing_readable": parallel(1, UNREADABLE | SHORT, chunk=513, workers=1),
    # A bad second page: the reads that reach it fail whole, and read again
    # in pieces they keep the first page.
    "bad_page": parallel(4, UNREADABLE | FAILS_WHOLE, chunk=700, workers=3, unreadable_from=5000,
                         text=b"".join(b"%d " % i for i in range(1500))),
    # Words joined by vertical tabs leave no place to cut: the first chunk
    # hands its full buffers over one by one, and the second write fails.
    "failed_write_in_hand_over": parallel(4, REPEATED | failing_write(1), chunk=64, workers=2,
                                          text=b"12\v-7\v300\v"),
    "failed_write_of_chunks": parallel(2, REPEATED | failing_write(0), chunk=4000, workers=6,
                                       text=MIXED),
}


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, content in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    write("fuzz_conversion", CONVERSION)
    write("fuzz_arguments", ARGUMENTS)
    write("fuzz_parallel", PARALLEL)
