// A program of the suite as another compiler builds it: it declares CLornic
// from the shipped header alone and calls every method of Lornic.dll under
// Wine, printing one line for every call and its result and checking each
// against what the audio setup gives:
//
//   abi_caller --setup=none
//   abi_caller --setup=pulse --sink=<description> --source=<description>
//
// The same source is built twice: by mingw-w64's g++ (GCC's names and
// conventions) and by clang for Microsoft's C++ ABI, linked with lld-link
// against the kit's import library and no run-time library at all. The
// runner compares the two transcripts line by line, so any call that the
// two ABIs carry differently (a name, the this pointer, who pops the
// arguments, what the constructor leaves in EAX) shows as a difference or a
// failed check.
//
// Without a run-time library the program declares the few system calls it
// makes itself and formats its own lines.

#include "Lornic.h"

#include "transcript.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void __stdcall CoTaskMemFree(void* block);
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, unsigned long size);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
}

#if defined(_MSC_VER)
// No run-time library: `new` and `delete` on the process heap.
void* operator new(unsigned size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void operator delete(void* block) { HeapFree(GetProcessHeap(), 0, block); }
void operator delete(void* block, unsigned) { HeapFree(GetProcessHeap(), 0, block); }
#endif

namespace {

// ---- Output ----------------------------------------------------------------

// A name as bytes: printable ASCII as it is, anything else as \xNN.
void PutBytes(const char* bytes, int size) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    char text[5] = {static_cast<char>(c), 0, 0, 0, 0};
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      text[0] = '\\';
      text[1] = 'x';
      text[2] = kHex[c >> 4];
      text[3] = kHex[c & 15];
    }
    Put(text);
  }
}

void PutWide(const LornicWideChar* text) {
  for (; text && *text; ++text) {
    char one[2] = {static_cast<char>(*text < 0x80 ? *text : '?'), 0};
    Put(one);
  }
}

// One call: its text, its result, then whatever the caller adds.
void Call(const char* text, int result) {
  Put(text);
  Put(" = ");
  PutInt(result);
}

// ---- Small helpers ---------------------------------------------------------

bool StartsWith(const LornicWideChar* text, const char* prefix) {
  while (*prefix) {
    if (!text || *text != static_cast<LornicWideChar>(*prefix)) return false;
    ++text, ++prefix;
  }
  return true;
}

void Fill(char* buffer, int size, char value) {
  for (int i = 0; i < size; ++i) buffer[i] = value;
}

// ---- The calls ---------------------------------------------------------------

// Microsoft's constructor hands the object's address back in EAX, and a
// caller of that ABI may build on it (clang and cl use it for `new`); it is
// called here by its name, so that any caller checks the register.
typedef CLornic*(__thiscall* MicrosoftConstructor)(CLornic* self);

void LifetimeAndUnit() {
  Lornicclass::Initialize();
  Lornicclass::Initialize();
  Lornicclass::Finalize();
  Put("Initialize, Initialize, Finalize: returned");
  EndLine();

  CLornic* made = new CLornic;
  CHECK(made != nullptr);
  made->Constructor();
  made->Destructor();
  LornicWideChar* id = reinterpret_cast<LornicWideChar*>(made);
  Call("new CLornic; GetRecordingDeviceEndpointID(-1)", made->GetRecordingDeviceEndpointID(-1, &id));
  CHECK(id == nullptr);
  EndLine();
  delete made;

  void* dll = GetModuleHandleA("Lornic.dll");
  auto construct = reinterpret_cast<MicrosoftConstructor>(GetProcAddress(dll, "??0CLornic@@QAE@XZ"));
  CHECK(construct != nullptr);
  if (construct) {
    alignas(4) char storage[4] = {0};
    CLornic* object = reinterpret_cast<CLornic*>(storage);
    CHECK(construct(object) == object);
  }
  Put("the constructor gives the object back");
  EndLine();
}

void MachineWithoutAudio(CLornic& lornic) {
  Call("waveInGetNumDevs", static_cast<int>(waveInGetNumDevs()));
  EndLine();
  Call("waveOutGetNumDevs", static_cast<int>(waveOutGetNumDevs()));
  EndLine();
  CHECK(waveInGetNumDevs() == 0 && waveOutGetNumDevs() == 0);
  for (int index = -1; index <= 1; ++index) {
    Put("index ");
    PutInt(index);
    EndLine();
    LornicWideChar* id = reinterpret_cast<LornicWideChar*>(&lornic);
    Call("  GetRecordingDeviceEndpointID", lornic.GetRecordingDeviceEndpointID(index, &id));
    CHECK(id == nullptr);
    EndLine();
    id = reinterpret_cast<LornicWideChar*>(&lornic);
    Call("  GetPlaybackDeviceEndpointID", lornic.GetPlaybackDeviceEndpointID(index, &id));
    CHECK(id == nullptr);
    EndLine();
    STStereoLevel level = {1, 2, 0};
    int flag = 7;
    char name[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
    int results[] = {
        lornic.GetRecordingLevel(index, &level),
        lornic.SetRecordingLevel(index, &level),
        lornic.GetPlaybackVolume(index, &level),
        lornic.SetPlaybackVolume(index, &level),
        lornic.GetMute(index, &flag),
        lornic.SetMute(index, 1),
        lornic.GetPlaybackMute(index, &flag),
        lornic.SetPlaybackMute(index, 1),
        lornic.GetAGC(index, &flag),
        lornic.SetAGC(index, 1),
        lornic.GetGain(index, &flag),
        lornic.SetGain(index, 1),
        lornic.GetRecordingDeviceName(index, name, sizeof name),
        lornic.GetPlaybackDeviceName(index, name, sizeof name),
    };
    Put("  every index-based method =");
    for (int result : results) {
      Put(" ");
      PutInt(result);
      CHECK(result == -1);
    }
    EndLine();
    CHECK(flag == 7 && level.Left == 1 && level.Right == 2 && level.Size == 0);
    CHECK(Same(name, "abcdefg"));
  }
  char name[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0};
  Call("GetDefaultPlaybackDeviceName", lornic.GetDefaultPlaybackDeviceName(name, sizeof name));
  EndLine();
  CHECK(Same(name, "abcdefg"));
}

struct Device {
  int index;
  LornicWideChar* id;
  char name[128];
};

// The device of a family named `wanted`, with its identifier (the caller
// frees it); every device is listed on the way.
bool Find(CLornic& lornic, bool recording, const char* wanted, Device* found) {
  bool any = false;
  int count = static_cast<int>(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
  for (int i = 0; i < count; ++i) {
    Device d = {i, nullptr, {0}};
    int result =
        recording ? lornic.GetRecordingDeviceEndpointID(i, &d.id) : lornic.GetPlaybackDeviceEndpointID(i, &d.id);
    CHECK(result == 0 && d.id != nullptr);
    char byId[128] = {0};
    CHECK(d.id && lornic.EndpointName(d.id, byId, sizeof byId) == 0);
    int byIndex = recording ? lornic.GetRecordingDeviceName(i, d.name, sizeof d.name)
                            : lornic.GetPlaybackDeviceName(i, d.name, sizeof d.name);
    CHECK(byIndex == 0 && Same(byId, d.name));
    // Only the devices this run made are printed: the others' number and
    // order are Wine's and PulseAudio's.
    if (!any && Same(d.name, wanted)) {
      *found = d;
      any = true;
      Put(recording ? "waveIn " : "waveOut ");
      int length = 0;
      while (length < static_cast<int>(sizeof d.name) && d.name[length]) ++length;
      PutBytes(d.name, length);
      Put(" id ");
      LornicWideChar prefix[19] = {0};
      for (int k = 0; k < 18 && d.id[k]; ++k) prefix[k] = d.id[k];
      PutWide(prefix);
      EndLine();
    } else {
      CoTaskMemFree(d.id);
    }
  }
  return any;
}

void PulseAudioNullSinkAndSource(CLornic& lornic, const char* sinkName, const char* sourceName) {
  Device source, sink;
  bool haveSource = Find(lornic, true, sourceName, &source);
  bool haveSink = Find(lornic, false, sinkName, &sink);
  CHECK(haveSource && haveSink);
  if (!haveSource || !haveSink) return;
  CHECK(StartsWith(source.id, "{0.0.1.00000000}.{"));
  CHECK(StartsWith(sink.id, "{0.0.0.00000000}.{"));

  // A small buffer: the first size - 1 bytes and a zero; nothing beyond.
  char small[12];
  Fill(small, sizeof small, 'x');
  Call("GetRecordingDeviceName(source, 8)", lornic.GetRecordingDeviceName(source.index, small, 8));
  Put(" ");
  PutBytes(small, sizeof small);
  EndLine();
  Fill(small, sizeof small, 'x');
  Call("GetPlaybackDeviceName(sink, 1)", lornic.GetPlaybackDeviceName(sink.index, small, 1));
  Put(" ");
  PutBytes(small, sizeof small);
  EndLine();
  CHECK(small[0] == 0 && small[1] == 'x' && small[11] == 'x');

  char name[128] = {0};
  int result = lornic.GetDefaultPlaybackDeviceName(name, sizeof name);
  Call("GetDefaultPlaybackDeviceName", result);
  EndLine();
  CHECK(result == 0 && (Same(name, sinkName) || Same(name, "PulseAudio")));

  // Where Wine's endpoint volume and topology stubs stop the methods.
  int in = source.index;
  STStereoLevel level = {1, 2, 3};
  Call("GetRecordingLevel(source)", lornic.GetRecordingLevel(in, &level));
  Put(" Size ");
  PutInt(level.Size);
  EndLine();
  CHECK(level.Size == 3);
  STStereoLevel none = {0, 0, 0};
  Call("SetRecordingLevel(source, Size 0)", lornic.SetRecordingLevel(in, &none));
  EndLine();
  STStereoLevel both = {100, 100, 8};
  Call("SetRecordingLevel(source, Size 8)", lornic.SetRecordingLevel(in, &both));
  EndLine();
  int levels[2] = {5, 5};
  Call("EndpointVolume(source, enGet, 2)", lornic.EndpointVolume(source.id, CLornic::enGet, levels, 2));
  Put(" ");
  PutInt(levels[0]);
  EndLine();
  CHECK(levels[0] == 5);
  Call("EndpointVolume(source, enSet, 2)", lornic.EndpointVolume(source.id, CLornic::enSet, levels, 2));
  EndLine();
  STStereoLevel read = {1, 2, 3};
  Call("GetVolume(source)", lornic.GetVolume(source.id, &read));
  EndLine();
  Call("SetVolume(source, Size 3)", lornic.SetVolume(source.id, &level));
  EndLine();
  Call("GetPlaybackVolume(sink)", lornic.GetPlaybackVolume(sink.index, &read));
  EndLine();
  Call("SetPlaybackVolume(sink, Size 0)", lornic.SetPlaybackVolume(sink.index, &none));
  EndLine();

  int mute = 9;
  Call("SetMute(source, 1)", lornic.SetMute(in, 1));
  EndLine();
  Call("GetMute(source)", lornic.GetMute(in, &mute));
  Put(" mute ");
  PutInt(mute);
  EndLine();
  mute = 1;
  Call("EndpointMute(source, enSet)", lornic.EndpointMute(source.id, CLornic::enSet, &mute));
  EndLine();
  Call("EndpointMute(source, mode 2)", lornic.EndpointMute(source.id, static_cast<CLornic::ENGetSet>(2), &mute));
  EndLine();
  Call("SetPlaybackMute(sink, 1)", lornic.SetPlaybackMute(sink.index, 1));
  EndLine();
  mute = 9;
  Call("GetPlaybackMute(sink)", lornic.GetPlaybackMute(sink.index, &mute));
  Put(" mute ");
  PutInt(mute);
  EndLine();

  int flag = 9;
  Call("GetAGC(source)", lornic.GetAGC(in, &flag));
  EndLine();
  Call("SetAGC(source, 1)", lornic.SetAGC(in, 1));
  EndLine();
  Call("EndpointAGC(source, enGet)", lornic.EndpointAGC(source.id, CLornic::enGet, &flag));
  EndLine();
  Call("EndpointAGC(sink, enGet)", lornic.EndpointAGC(sink.id, CLornic::enGet, &flag));
  EndLine();
  Call("GetGain(source)", lornic.GetGain(in, &flag));
  EndLine();
  Call("SetGain(source, 10)", lornic.SetGain(in, 10));
  EndLine();
  CHECK(flag == 9);
  IAudioVolumeLevel* list[2] = {nullptr, nullptr};
  int count = 5;
  Call("FindAllVolumeInterfaces(source, 2)", lornic.FindAllVolumeInterfaces(source.id, list, 2, &count));
  Put(" count ");
  PutInt(count);
  EndLine();
  CHECK(count == 0 && !list[0]);
  IAudioVolumeLevel* control = nullptr;
  Call("GetRecordingGainInterface(source)", lornic.GetRecordingGainInterface(source.id, &control));
  EndLine();
  CHECK(control == nullptr);
  CoTaskMemFree(source.id);
  CoTaskMemFree(sink.id);
}

int Run() {
  char setup[16], sink[128], source[128];
  Argument("setup", setup, sizeof setup);
  Argument("sink", sink, sizeof sink);
  Argument("source", source, sizeof source);
  LifetimeAndUnit();
  CLornic lornic;
  if (Same(setup, "none")) {
    MachineWithoutAudio(lornic);
  } else if (Same(setup, "pulse")) {
    PulseAudioNullSinkAndSource(lornic, sink, source);
  } else {
    Put("usage: abi_caller --setup=none|pulse [--sink=NAME --source=NAME]");
    EndLine();
    return 2;
  }
  return Finish();
}

}  // namespace

#if defined(_MSC_VER)
extern "C" void __cdecl CallerEntry() { ExitProcess(static_cast<unsigned>(Run())); }
#else
int main() { return Run(); }
#endif
