// What a caller of Microsoft's C++ ABI needs beyond GCC's names (the module
// definition file maps those): its constructor leaves the address of the
// object it built in EAX, and such callers use it (a `new` expression goes
// on with that register), where GCC's constructor returns nothing. On x86
// both pass the object in ECX and have the callee pop the arguments.

#include <new>

#include "lornic/Lornic.h"

extern "C" __attribute__((thiscall)) CLornic* LornicMicrosoftConstructor(CLornic* self) {
  return ::new (static_cast<void*>(self)) CLornic();
}
