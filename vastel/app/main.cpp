#include "app/startup.h"
#include "platform/standard_options.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return VastelMain(instance); }

// What `vastel --help` and `vastel --version` answer on Linux (Vastel.exe
// takes no arguments). The manual page vastel(1) says the rest.
const platform::ProgramDescription& platform::WinMainProgram() {
  static const ProgramDescription kVastel = {
      "vastel", "Velmora", VASTEL_VERSION,
      "Usage: vastel\n"
      "Purges the recordings database of the Velmora recorder: deletes the volumes of\n"
      "the channels chosen, leaves each channel one fresh empty volume and hands the\n"
      "space freed to the channel's reserve files, logging every step.\n"
      "\n"
      "Run it in the recorder's program directory (the one holding korvo.ini) while\n"
      "the recorder is not running. It asks for the administrator's or operator's\n"
      "password where SecurInf.cfg sets one, for all channels or one, for the\n"
      "confirmation word and for a yes. At a terminal its dialogs fill the screen;\n"
      "where input is not a terminal they take a line form read from standard input.\n"
      "\n"
      "Options (it takes no other arguments):\n"
      "  -h, --help     show this help and exit\n"
      "      --version  show the version and exit\n"
      "\n"
      "Exit status: 0 once it has run, also after a refusal or an error box; 2 for an\n"
      "argument it does not take. The manual page vastel(1) says more.\n",
      false};
  return kVastel;
}
