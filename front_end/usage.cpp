/*
 * Holds the help text and writes it to the console piece by piece, for the usage keywords and for
 * a start without arguments.
 */
#include "front_end/usage.h"

#include "streams/console.h"

#ifndef ZORBEL_VERSION
// Stands in when the build defines no version; it has to be a string literal, since it is joined
// to its neighbours in the screen's last entry.
#define ZORBEL_VERSION "0.0.0"
#endif

namespace {

constexpr const char* usage_screen[] = {
    "zorbel.exe [.<file>][,<file>][/if][/s<number>][-usage][-?][-help]\n",
    "          \".<file>\" sets the output filename. There should be no space after\n",
    "                    the redirect symbol ('>')\n",
    "          \",<file>\" sets the input filename. There should be no space after\n",
    "                    the redirect symbol ('<')\n",
    "          \"/if\" prompts (shabbily) for an input file\n",
    "          \"/s<number>\" sets the size of the numbers to be written (in bytes)\n",
    "                       The default is 1 byte (char). Short int is 2. Int is 4.\n",
    "                       There should be no space between the s and the number\n",
    "          \"-usage\" & \"-?\" & \"-help\" all show this screen.\n",
    "   If you specify no output file, it will ask for one. If you specify no input\n",
    "   file, it will take input from the keyboard.\n\n",
    "zorbel " ZORBEL_VERSION " - decimal text to binary integers\n",
};

}  // namespace

void show_usage() {
  // Pieces go out in array order and bring their own line ends, so a new entry needs its "\n".
  for (const char* text : usage_screen) show(text);
}
