"""Whole-program cases: arguments, standard input and files in, bytes, messages and status out.

Each output file is given as the bytes expected in it (None: the file must not exist).
"""
import dataclasses
import os
import struct
from typing import Callable, Dict, List, Optional, Tuple

BANNER = b'Enter your numbers. Type in "end" to stop.\n'
ASK_OUTPUT = b"Write to what file?\n"
ASK_INPUT = b"Read from what file?\n"
USAGE = (
    b"zorbel.exe [.<file>][,<file>][/if][/s<number>][-usage][-?][-help]\n"
    b'          ".<file>" sets the output filename. There should be no space after\n'
    b"                    the redirect symbol ('>')\n"
    b'          ",<file>" sets the input filename. There should be no space after\n'
    b"                    the redirect symbol ('<')\n"
    b'          "/if" prompts (shabbily) for an input file\n'
    b'          "/s<number>" sets the size of the numbers to be written (in bytes)\n'
    b"                       The default is 1 byte (char). Short int is 2. Int is 4.\n"
    b"                       There should be no space between the s and the number\n"
    b'          "-usage" & "-?" & "-help" all show this screen.\n'
    b"   If you specify no output file, it will ask for one. If you specify no input\n"
    b"   file, it will take input from the keyboard.\n\n"
    b"zorbel 1.2.0 - decimal text to binary integers\n"
)


def cannot_open(name):
    return b'Could not open "' + name + b'" for writing!\n'


def cannot_load(name):
    return b'Could not load "' + name + b'" for input!\n'


@dataclasses.dataclass
class case:
    name: str
    args: List[str]
    stdin: bytes = b""
    files: Dict[str, bytes] = dataclasses.field(default_factory=dict)
    expect_files: Dict[str, Optional[bytes]] = dataclasses.field(default_factory=dict)
    stdout: Optional[bytes] = b""
    stderr: bytes = b""
    status: int = 0
    posix_only: bool = False
    unprivileged_only: bool = False
    prepare: Optional[Callable[[str], None]] = None
    stdin_from: Optional[str] = None  # a path in the case's folder opened as standard input
    # What of standard input, served from a file, the run must leave unread.
    stdin_left: Optional[bytes] = None
    then: Optional[List[str]] = None  # the arguments of a second run on the same standard input
    # Standard streams (0, 1, 2) closed when the tool starts, on Windows
    # given as invalid handles: what it then writes to one is not captured.
    closed_streams: Tuple[int, ...] = ()


def keyboard(name, args, typed, out, width_args=(), **more):
    """A keyboard run writing to o.bin."""
    return case(name, [".o.bin", *width_args, *args], stdin=typed, stdout=BANNER,
                expect_files={"o.bin": out}, **more)


def from_file(name, text, out, args=(), **more):
    """A file run from in.txt to o.bin."""
    files = more.pop("files", {})
    return case(name, [".o.bin", ",in.txt", *args], files={"in.txt": text, **files},
                expect_files={"o.bin": out, **more.pop("expect_files", {})}, **more)


def it_is_the_input(name):
    return b'Could not open "' + name + b'" for writing: it is the input file!\n'


def typed_into_itself(name, args, **more):
    """A keyboard run whose standard input is d.txt, which the output name leads to.

    POSIX only: under wine a standard handle redirected from a file tells nothing of
    which file it is.
    """
    typed = b"1 2 end\n"
    return case(name, args, files={"d.txt": typed, **more.pop("files", {})}, stdin_from="d.txt",
                stderr=it_is_the_input(args[0][1:].encode()), status=255,
                expect_files={"d.txt": typed}, posix_only=True, **more)


def make_dir(name):
    return lambda folder: os.mkdir(os.path.join(folder, name))


def hard_link(target, name):
    return lambda folder: os.link(os.path.join(folder, target), os.path.join(folder, name))


def symbolic_link(target, name):
    return lambda folder: os.symlink(target, os.path.join(folder, name))


def many_numbers(count, step, line_end=b"\n"):
    """Numbers spread over the 32-bit range, eight to a line, and their values."""
    values = [(i * step) % 4294967296 - 2147483648 for i in range(count)]
    lines = [b" ".join(b"%d" % v for v in values[i:i + 8]) for i in range(0, count, 8)]
    return line_end.join(lines) + line_end, values


def elements(values, width):
    """The values as elements of `width` bytes."""
    form = {1: "<b", 2: "<h", 4: "<i"}[width]
    mask, top = (1 << (8 * width)) - 1, 1 << (8 * width - 1)
    return b"".join(struct.pack(form, ((v & mask) ^ top) - top) for v in values)


# Inputs above the size from which the file run converts on several threads.
LARGE_TEXT, LARGE_VALUES = many_numbers(1_000_000, 2654435761)
CRLF_TEXT, CRLF_VALUES = many_numbers(1_000_000, 40503, b"\r\n")
HALF = len(LARGE_TEXT) // 2
HALF_END = LARGE_TEXT.rindex(b" ", 0, HALF) + 1  # the words that end before the middle
LONG = 4200  # longer than any path a platform accepts

CASES = [
    # The keyboard run.
    keyboard("typed_width_2", ["/s2"], b"1 -2 300 end\n", bytes.fromhex("0100feff2c01")),
    keyboard("typed_width_1_narrows", [], b"300 -1 256 -129 end\n", bytes.fromhex("2cff007f")),
    keyboard("typed_width_4", ["/S4"], b"70000 -1 2147483647 end\n",
             bytes.fromhex("70110100ffffffffffffff7f")),
    keyboard("typed_width_2_narrows", ["/s2"], b"65536 -32768\nend\n", bytes.fromhex("00000080")),
    keyboard("stop_word_first", [], b"end\n", b""),
    keyboard("stop_word_any_case", [], b"5 END 6\n", b"\x05"),
    keyboard("stop_word_mixed_case", [], b"5\nEnD\n6\n", b"\x05"),
    keyboard("longer_word_is_a_number", [], b"5 ends en 6 end\n", b"\x05\x00\x00\x06"),
    keyboard("words_after_stop_word_unread", [], b"5 end 6\n7\n", b"\x05"),
    keyboard("stop_word_at_end_of_input", [], b"5 end", b"\x05"),
    keyboard("stop_word_with_zero_byte_inside", [], b"5 end\x00xyz 6\n", b"\x05"),
    keyboard("end_of_input_stops_the_run", [], b"5 6", b"\x05\x06"),
    keyboard("end_of_input_after_blank", [], b"5 6\n", b"\x05\x06"),
    keyboard("end_of_data_byte_stops_the_run", [], b"5 \x1a7 end\n", b"\x05"),
    keyboard("end_of_data_byte_right_after_word", [], b"5 6\x1a7\n", b"\x05\x06"),
    keyboard("byte_order_mark_on_standard_input", [], b"\xef\xbb\xbf12 end\n", b"\x0c"),
    keyboard("carriage_returns_typed", ["/s2"], b"12\r34\r\nend\r\n", bytes.fromhex("d204")),
    keyboard("width_3_writes_nothing", ["/s3"], b"1 2 end\n", b""),
    keyboard("width_0_writes_nothing", ["/s"], b"1 2 end\n", b""),
    keyboard("width_negative_writes_nothing", ["/s255"], b"1 2 end\n", b""),
    keyboard("width_260_is_4", ["/s260"], b"1 end\n", bytes.fromhex("01000000")),
    keyboard("width_minus_255_is_1", ["/s-255"], b"1 end\n", b"\x01"),
    keyboard("width_last_one_wins", ["/s2", "/s4"], b"1 end\n", bytes.fromhex("01000000")),
    keyboard("long_word_keeps_its_value", [], b"0" * 100 + b"7 end\n", b"\x07"),
    keyboard("huge_digit_run_clamps", ["/s4"], b"9" * 100000 + b" -" + b"9" * 100000 + b" end",
             bytes.fromhex("ffffff7f00000080")),
    keyboard("long_word_starting_with_end_is_no_stop_word", [], b"end" + b"x" * 100 + b" 3 end\n",
             b"\x00\x03"),
    keyboard("output_emptied_first", [], b"1 end\n", b"\x01", files={"o.bin": b"old content"}),
    case("output_cannot_be_opened", [".missing/o.bin"], stdin=b"1 end\n",
         stderr=cannot_open(b"missing/o.bin"), status=255,
         expect_files={"missing/o.bin": None}),
    case("output_name_too_long", ["." + "o" * LONG], stdin=b"1 end\n",
         stderr=cannot_open(b"o" * LONG), status=255),
    case("standard_input_read_fails", [".o.bin"], stdout=BANNER,
         stderr=b"Could not read standard input!\n", status=255, expect_files={"o.bin": b""},
         prepare=make_dir("stdin-is-a-folder"), stdin_from="stdin-is-a-folder", posix_only=True),
    # Standard input is the file the output name leads to: it is not emptied.
    typed_into_itself("typed_output_is_standard_input", [".d.txt"]),
    typed_into_itself("typed_output_is_standard_input_by_another_path", [".sub/../d.txt"],
                      files={"sub/x": b""}),
    typed_into_itself("typed_output_is_a_hard_link_to_standard_input", [".link.txt"],
                      prepare=hard_link("d.txt", "link.txt")),
    typed_into_itself("typed_output_is_a_symbolic_link_to_standard_input", [".link.txt"],
                      prepare=symbolic_link("d.txt", "link.txt")),
    case("typed_output_name_is_standard_input", ["/s1"], files={"d.txt": b"d.txt 1 end\n"},
         stdin_from="d.txt", stdout=ASK_OUTPUT, stderr=it_is_the_input(b"d.txt"),
         status=255, expect_files={"d.txt": b"d.txt 1 end\n"}, posix_only=True),
    # A device loses nothing by being both: it is no reason to refuse.
    case("typed_from_and_to_the_null_device", ["./dev/null"], stdin_from="/dev/null",
         stdout=BANNER, posix_only=True),
    # Standard input from a file is left at the first byte the program did not take.
    keyboard("left_behind_the_stop_word", [], b"5 6 end 7 8\n", b"\x05\x06",
             stdin_left=b" 7 8\n"),
    keyboard("left_on_the_line_break_of_the_stop_word", [], b"5 end\r\n7\n", b"\x05",
             stdin_left=b"\r\n7\n"),
    keyboard("left_on_the_end_of_data_byte", [], b"5 6\x1a7 8\n", b"\x05\x06",
             stdin_left=b"\x1a7 8\n"),
    keyboard("left_at_the_end", [], b"5 6", b"\x05\x06", stdin_left=b""),
    keyboard("left_behind_a_stop_word_behind_a_mark", [], b"\xef\xbb\xbfend 5\n", b"",
             stdin_left=b" 5\n"),
    keyboard("left_behind_a_stop_word_far_into_the_input", [], b"1 " * 150000 + b"end 9\n",
             b"\x01" * 150000, stdin_left=b" 9\n"),
    # The line break behind the stop word begins in the first block read and
    # ends in the second.
    keyboard("left_behind_a_stop_word_at_the_end_of_a_block", [],
             b"1 " * 131070 + b"end\r\n9\n", b"\x01" * 131070, stdin_left=b"\r\n9\n"),
    case("left_at_the_end_after_an_answer", ["/s1"], stdin=b"o.bin\n",
         stdout=ASK_OUTPUT + BANNER, expect_files={"o.bin": b""}, stdin_left=b""),
    case("left_behind_the_output_name_answered", [",in.txt"], stdin=b"o.bin rest\n",
         files={"in.txt": b"7\n"}, stdout=ASK_OUTPUT, expect_files={"o.bin": b"\x07"},
         stdin_left=b" rest\n"),
    case("left_behind_the_input_name_answered", ["/if", ".o.bin"], stdin=b"in.txt\nrest\n",
         files={"in.txt": b"7\n"}, stdout=ASK_INPUT, expect_files={"o.bin": b"\x07"},
         stdin_left=b"\nrest\n"),
    case("left_behind_the_answer_after_a_failed_run", ["/s1"], stdin=b"missing/o.bin 1 end\n",
         stdout=ASK_OUTPUT, stderr=cannot_open(b"missing/o.bin"), status=255,
         stdin_left=b" 1 end\n"),
    case("two_runs_take_a_section_each", [".a.bin"], then=[".b.bin"],
         stdin=b"1 2 end\n3 4 end\n5\n", stdout=BANNER + BANNER,
         expect_files={"a.bin": b"\x01\x02", "b.bin": b"\x03\x04"}, stdin_left=b"\n5\n"),
    # A closed standard stream, or on Windows an invalid standard handle, reads
    # or writes the null device: no file opened later takes its place, to be
    # read from or written to as that stream, and reading it is not a failure.
    case("standard_output_closed", [".o.bin", "/s1"], stdin=b"1 2 end\n",
         expect_files={"o.bin": b"\x01\x02"}, closed_streams=(1,)),
    keyboard("standard_input_closed_ends_the_input_at_once", [], b"1 2 end\n", b"",
             closed_streams=(0,)),
    # No message is written while a file is open, so only the system can tell
    # what standard error became.
    case("standard_error_closed_is_the_null_device", [".o.bin", ",/proc/self/fd/2"],
         expect_files={"o.bin": b""}, closed_streams=(2,), posix_only=True),
    case("all_standard_streams_closed", [".o.bin"], stdin=b"1 end\n",
         expect_files={"o.bin": b""}, closed_streams=(0, 1, 2)),
    case("typed_output_on_full_disk", ["./dev/full"], stdin=b"1 2 end\n", stdout=BANNER,
         stderr=b'Could not write to "/dev/full"!\n', status=255, posix_only=True),
    # Standard output is a pipe here, and so is standard input: 400 kB fill
    # the pipe the system gives many times over.
    case("file_output_into_a_pipe", ["./dev/stdout", ",in.txt", "/s2"],
         files={"in.txt": b"300 -2 " * 100000}, stdout=b"\x2c\x01\xfe\xff" * 100000,
         posix_only=True),
    case("typed_from_a_pipe_into_a_pipe", ["./dev/stdout", "/s2"],
         stdin=b"300 -2 " * 100000 + b"end\n", stdout=BANNER + b"\x2c\x01\xfe\xff" * 100000,
         posix_only=True),

    # The file run.
    from_file("file_width_1", b"1 2 3\n", b"\x01\x02\x03"),
    from_file("file_last_word_without_blank", b"1 2 3", b"\x01\x02\x03"),
    from_file("file_last_word_before_end_of_data", b"1 2\x1a9 10\n", b"\x01\x02"),
    from_file("file_end_is_a_number", b"7 end 8\n", bytes.fromhex("070000000800"), args=["/s2"]),
    from_file("file_empty", b"", b""),
    from_file("file_only_whitespace", b" \r\n\t\r\n\n", b""),
    from_file("file_words_over_lines", b"  1\t\t2\r\n\r\n 3  \v\f4\n", b"\x01\x02\x03\x04"),
    from_file("file_end_of_data_byte", b"5 \x1a7\n", b"\x05"),
    from_file("file_carriage_return_joins", b"12\r34\n", bytes.fromhex("d204"), args=["/s2"]),
    from_file("file_byte_order_mark", b"\xef\xbb\xbf12 13\n", b"\x0c\x0d"),
    from_file("file_untidy_numbers", b"+5 -0 007 3.9 1e5 0x10 abc +-5 5-3 \xb05 12\xb0\n",
              b"\x05\x00\x07\x03\x01\x00\x00\x00\x05\x00\x0c"),
    from_file("file_clamps", b"2147483648 -2147483649 4294967296\n",
              bytes.fromhex("ffffff7f00000080ffffff7f"), args=["/s4"]),
    from_file("file_width_3_writes_nothing", b"1 2\n", b"", args=["/s3"]),
    from_file("file_output_emptied_first", b"1\n", b"\x01", files={"o.bin": b"old content"}),
    case("file_input_missing", [".o.bin", ",nothing.txt"], files={"o.bin": b"keep"},
         stderr=cannot_load(b"nothing.txt"), status=255, expect_files={"o.bin": b"keep"}),
    case("file_input_missing_output_not_made", [".o.bin", ",nothing.txt"],
         stderr=cannot_load(b"nothing.txt"), status=255, expect_files={"o.bin": None}),
    case("file_input_is_a_folder", [".o.bin", ",sub"], prepare=make_dir("sub"),
         stderr=cannot_load(b"sub"), status=255, expect_files={"o.bin": None}),
    case("file_input_name_too_long", [".o.bin", "," + "i" * LONG],
         stderr=cannot_load(b"i" * LONG), status=255, expect_files={"o.bin": None}),
    case("file_output_cannot_be_opened", [".missing/o.bin", ",in.txt"], files={"in.txt": b"1\n"},
         stderr=cannot_open(b"missing/o.bin"), status=255),
    case("file_output_is_the_input", [".in.txt", ",in.txt"], files={"in.txt": b"1 2\n"},
         stderr=b'Could not open "in.txt" for writing: it is the input file!\n', status=255,
         expect_files={"in.txt": b"1 2\n"}),
    case("file_output_is_the_input_by_another_path", [".sub/../in.txt", ",in.txt"],
         files={"in.txt": b"1 2\n", "sub/x": b""},
         stderr=b'Could not open "sub/../in.txt" for writing: it is the input file!\n',
         status=255, expect_files={"in.txt": b"1 2\n"}),
    case("file_output_is_a_hard_link_to_the_input", [".link.txt", ",in.txt"],
         files={"in.txt": b"1 2\n"}, prepare=hard_link("in.txt", "link.txt"),
         stderr=b'Could not open "link.txt" for writing: it is the input file!\n', status=255,
         expect_files={"in.txt": b"1 2\n"}, posix_only=True),
    case("file_output_is_a_symbolic_link_to_the_input", [".link.txt", ",in.txt"],
         files={"in.txt": b"1 2\n"}, prepare=symbolic_link("in.txt", "link.txt"),
         stderr=b'Could not open "link.txt" for writing: it is the input file!\n', status=255,
         expect_files={"in.txt": b"1 2\n"}, posix_only=True),
    case("file_from_and_to_the_null_device", ["./dev/null", ",/dev/null"], posix_only=True),
    case("file_output_on_full_disk", ["./dev/full", ",in.txt"], files={"in.txt": b"1 2\n"},
         stderr=b'Could not write to "/dev/full"!\n', status=255, posix_only=True),

    # Large files, converted on several threads where there are processors, and
    # so on any machine by the tests' copy of the tool that counts four.
    from_file("large_file_width_4", LARGE_TEXT, elements(LARGE_VALUES, 4), args=["/s4"]),
    from_file("large_file_width_1", LARGE_TEXT, elements(LARGE_VALUES, 1)),
    from_file("large_file_windows_line_ends", CRLF_TEXT, elements(CRLF_VALUES, 2), args=["/s2"]),
    from_file("large_file_end_of_data_in_the_middle",
              b"\xef\xbb\xbf" + LARGE_TEXT[:HALF_END] + b"\x1a" + LARGE_TEXT[HALF_END:],
              elements(LARGE_VALUES[:LARGE_TEXT[:HALF_END].count(b" ") +
                                    LARGE_TEXT[:HALF_END].count(b"\n")], 4), args=["/s4"]),
    from_file("large_file_word_over_many_chunks",
              LARGE_TEXT[:HALF_END] + b"7" * 3_000_000 + b" " + LARGE_TEXT[HALF_END:],
              elements(LARGE_VALUES[:LARGE_TEXT[:HALF_END].count(b" ") +
                                    LARGE_TEXT[:HALF_END].count(b"\n")] + [2147483647] +
                       LARGE_VALUES[LARGE_TEXT[:HALF_END].count(b" ") +
                                    LARGE_TEXT[:HALF_END].count(b"\n"):], 4), args=["/s4"]),
    case("large_file_output_on_full_disk", ["./dev/full", ",in.txt"], files={"in.txt": LARGE_TEXT},
         stderr=b'Could not write to "/dev/full"!\n', status=255, posix_only=True),
    case("large_file_output_is_the_input", [".link.txt", ",in.txt", "/s4"],
         files={"in.txt": LARGE_TEXT}, prepare=hard_link("in.txt", "link.txt"),
         stderr=b'Could not open "link.txt" for writing: it is the input file!\n', status=255,
         expect_files={"in.txt": LARGE_TEXT}, posix_only=True),
    case("file_input_read_fails", [".o.bin", ",/proc/self/mem"],
         stderr=b'Could not read "/proc/self/mem"!\n', status=255, expect_files={"o.bin": b""},
         posix_only=True),

    # The command line and the console dialogue.
    case("no_argument_shows_usage_then_asks", [], stdin=b"o.bin\n1 end\n",
         stdout=USAGE + b"\n" + ASK_OUTPUT + BANNER, expect_files={"o.bin": b"\x01"}),
    case("usage_argument_then_asks", ["-?"], stdin=b"o.bin 1 end\n",
         stdout=USAGE + ASK_OUTPUT + BANNER, expect_files={"o.bin": b"\x01"}),
    # Nothing but the shell may expand a pattern: -? must not become the name "-x".
    case("usage_argument_not_expanded", ["-?", ".o.bin"], stdin=b"end\n", files={"-x": b""},
         stdout=USAGE + BANNER, expect_files={"o.bin": b""}),
    case("usage_shown_each_time_asked", ["-HELP", "-Usage", "-h", ".o.bin"], stdin=b"end\n",
         stdout=USAGE + USAGE + BANNER, expect_files={"o.bin": b""}),
    case("asked_input_name", ["/IF", ".o.bin"], stdin=b"in.txt\n", files={"in.txt": b"9\n"},
         stdout=ASK_INPUT, expect_files={"o.bin": b"\x09"}),
    case("second_typed_word_answers_next_prompt", ["/if"], stdin=b"in.txt o.bin\n",
         files={"in.txt": b"9\n"}, stdout=ASK_INPUT + ASK_OUTPUT, expect_files={"o.bin": b"\x09"}),
    case("typed_name_then_numbers_on_one_line", [], stdin=b"o.bin 4 5 end\n",
         stdout=USAGE + b"\n" + ASK_OUTPUT + BANNER, expect_files={"o.bin": b"\x04\x05"}),
    case("dot_alone_asks_for_output", [".o.bin", ".", ",in.txt"], stdin=b"p.bin\n",
         files={"in.txt": b"9\n"}, stdout=ASK_OUTPUT,
         expect_files={"p.bin": b"\x09", "o.bin": None}),
    case("comma_alone_means_keyboard", [".o.bin", ",in.txt", ","], stdin=b"3 end\n",
         files={"in.txt": b"9\n"}, stdout=BANNER, expect_files={"o.bin": b"\x03"}),
    case("width_prefix_only_at_the_start", [".o.bin", "x/s4", "-usage/s2", "\\s2"],
         stdin=b"300 end\n", stdout=BANNER, expect_files={"o.bin": b"\x2c"}),
    case("empty_argument_counts_as_an_argument", [""], stdin=b"o.bin\n5 end\n",
         stdout=ASK_OUTPUT + BANNER, expect_files={"o.bin": b"\x05"}),
    case("no_answer_to_output_prompt", ["/s2"], stdout=ASK_OUTPUT, stderr=cannot_open(b""),
         status=255),
    case("no_answer_to_input_prompt_keeps_name", [",in.txt", "/if", ".o.bin"],
         files={"in.txt": b"9\n"}, stdout=ASK_INPUT, expect_files={"o.bin": b"\x09"}),
    case("typed_name_too_long", ["/s2"], stdin=b"n" * LONG + b"\n1 end\n",
         stdout=ASK_OUTPUT, stderr=cannot_open(b"n" * LONG), status=255),
    case("typed_name_kept_as_typed", ["-x"], stdin=b"O.BIN\n1 end\n", stdout=ASK_OUTPUT + BANNER,
         expect_files={"O.BIN": b"\x01"}),

    # Names in any language, whatever the system's code page: arguments and
    # typed answers are UTF-8, and messages show a name as it was given.
    case("names_in_cyrillic", [".вывод.bin", ",данные.txt"], files={"данные.txt": b"1 2 3"},
         expect_files={"вывод.bin": b"\x01\x02\x03"}),
    case("names_in_chinese", [".输出.bin", ",数据.txt", "/s2"], files={"数据.txt": b"4 5"},
         expect_files={"输出.bin": bytes.fromhex("04000500")}),
    case("typed_names_in_any_language", ["/if"], stdin="数据.txt вывод.bin\n".encode(),
         files={"数据.txt": b"6"}, stdout=ASK_INPUT + ASK_OUTPUT,
         expect_files={"вывод.bin": b"\x06"}),
    case("typed_output_name_in_chinese", ["/s2"], stdin="输出.bin\n7 end\n".encode(),
         stdout=ASK_OUTPUT + BANNER, expect_files={"输出.bin": bytes.fromhex("0700")}),
    case("missing_input_named_as_given", [",нет.txt", ".o.bin"],
         stderr=cannot_load("нет.txt".encode()), status=255, expect_files={"o.bin": None}),
    case("missing_folder_named_as_typed", [], stdin="缺少/输出.bin\n1 end\n".encode(),
         stdout=USAGE + b"\n" + ASK_OUTPUT, stderr=cannot_open("缺少/输出.bin".encode()),
         status=255),
    case("same_file_by_a_name_in_cyrillic", [".данные.txt", ",данные.txt"],
         files={"данные.txt": b"1"},
         stderr='Could not open "данные.txt" for writing: it is the input file!\n'.encode(),
         status=255, expect_files={"данные.txt": b"1"}),
]
