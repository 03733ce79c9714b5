#include "app/startup.h"
#include "platform/standard_options.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return VastelMain(instance); }

// What `vastel --help` and `vastel --version` answer on Linux (Vastel.exe
// takes no arguments). The manual page vastel(1) says the rest.
const platform::ProgramDescription& platform::WinMainProgram() {
  static const ProgramDescription kVastel = {
      "vastel", "Velmora", VASTEL_VERSION,
      "Usage: vastel [OPTION]\n"
      "Purge the recordings database of the Velmora recorder: delete the volumes of\n"
      "the channels chosen, leave each channel one fresh empty volume and hand the\n"
      "space freed to the channel's reserve files, logging every step.\n"
      "\n"
      "Run it in the recorder's program directory (the one holding korvo.ini) while\n"
      "the recorder is not running. It asks for the administrator's or operator's\n"
      "password where SecurInf.cfg sets one, for all channels or one, for the\n"
      "confirmation word and for a yes. At a terminal its dialogs fill the screen;\n"
      "where input is not a terminal they take a line form read from standard input.\n"
      "\n"
      "It takes no arguments but these options:\n"
      "  -h, --help     display this help and exit\n"
      "      --version  output version information and exit\n"
      "\n"
      "Exit status:\n"
      " 0  it has run, also after a refusal or an error box (the event log tells);\n"
      " 2  an argument it does not take.\n"
      "\n"
      "Full documentation: the manual page vastel(1) (man vastel).\n",
      false};
  return kVastel;
}
