/* A program in C that uses Lornic.dll through its C interface alone: the
 * header Lornic_c.h and the plain __stdcall names. Every function is called
 * under Wine, one line printed for each call and its result, and each
 * result checked against what the audio setup gives:
 *
 *   c_caller --setup=none
 *   c_caller --setup=pulse --sink=<description> --source=<description>
 *
 * Built twice, by mingw-w64's gcc against libLornic.dll.a and by clang for
 * Microsoft's ABI against Lornic.lib with no run-time library; the runner
 * compares the two transcripts. */

#include "Lornic_c.h"

#include "transcript.h"

static void Call(const char* text, int result) {
  Put(text);
  Put(" = ");
  PutInt(result);
  EndLine();
}

static void MachineWithoutAudio(void) {
  int index;
  char name[8] = "abcdefg";
  CHECK(waveInGetNumDevs() == 0 && waveOutGetNumDevs() == 0);
  for (index = -1; index <= 1; ++index) {
    LornicWideChar* id = (LornicWideChar*)name;
    STStereoLevel level = {1, 2, 0};
    int flag = 7, i;
    int results[16];
    results[0] = LornicGetRecordingDeviceEndpointID(index, &id);
    CHECK(id == 0);
    id = (LornicWideChar*)name;
    results[1] = LornicGetPlaybackDeviceEndpointID(index, &id);
    CHECK(id == 0);
    results[2] = LornicGetRecordingLevel(index, &level);
    results[3] = LornicSetRecordingLevel(index, &level);
    results[4] = LornicGetPlaybackVolume(index, &level);
    results[5] = LornicSetPlaybackVolume(index, &level);
    results[6] = LornicGetMute(index, &flag);
    results[7] = LornicSetMute(index, 1);
    results[8] = LornicGetPlaybackMute(index, &flag);
    results[9] = LornicSetPlaybackMute(index, 1);
    results[10] = LornicGetAGC(index, &flag);
    results[11] = LornicSetAGC(index, 1);
    results[12] = LornicGetGain(index, &flag);
    results[13] = LornicSetGain(index, 1);
    results[14] = LornicGetRecordingDeviceName(index, name, sizeof name);
    results[15] = LornicGetPlaybackDeviceName(index, name, sizeof name);
    Put("index ");
    PutInt(index);
    Put(": every index-based function =");
    for (i = 0; i < 16; ++i) {
      Put(" ");
      PutInt(results[i]);
      CHECK(results[i] == -1);
    }
    EndLine();
    CHECK(flag == 7 && level.Left == 1 && level.Size == 0 && Same(name, "abcdefg"));
  }
  Call("LornicGetDefaultPlaybackDeviceName", LornicGetDefaultPlaybackDeviceName(name, sizeof name));
  CHECK(Same(name, "abcdefg"));
  {
    int in = -1, out = -1;
    Call("LornicGetRecordingDeviceCount", LornicGetRecordingDeviceCount(&in));
    Call("LornicGetPlaybackDeviceCount", LornicGetPlaybackDeviceCount(&out));
    CHECK(in == 0 && out == 0);
    Call("LornicGetRecordingDeviceNameSize(0)", LornicGetRecordingDeviceNameSize(0, &in));
    Call("LornicGetLastError", LornicGetLastError());
    CHECK(LornicGetLastError() == LornicErrorBadIndex);
    Call("LornicGetPlaybackDeviceNameSize(0)", LornicGetPlaybackDeviceNameSize(0, &in));
    Call("LornicGetDefaultPlaybackDeviceNameSize", LornicGetDefaultPlaybackDeviceNameSize(&in));
    Call("LornicGetMute(0, null)", LornicGetMute(0, 0));
    CHECK(LornicGetLastError() == LornicErrorBadArgument);
    CHECK(in == 0 && LornicGetErrorText(LornicErrorBadArgument)[0] != 0);
  }
}

/* The first device of a family named `wanted`: its index and identifier. */
static int Find(int recording, const char* wanted, LornicWideChar** id) {
  int count = (int)(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
  int i;
  for (i = 0; i < count; ++i) {
    char name[128] = {0};
    int got = recording ? LornicGetRecordingDeviceName(i, name, sizeof name)
                        : LornicGetPlaybackDeviceName(i, name, sizeof name);
    CHECK(got == 0);
    if (!Same(name, wanted)) continue;
    got = recording ? LornicGetRecordingDeviceEndpointID(i, id) : LornicGetPlaybackDeviceEndpointID(i, id);
    CHECK(got == 0 && *id != 0);
    return i;
  }
  return -1;
}

static void PulseAudioNullSinkAndSource(const char* sinkName, const char* sourceName) {
  LornicWideChar* sourceId = 0;
  LornicWideChar* sinkId = 0;
  int source = Find(1, sourceName, &sourceId);
  int sink = Find(0, sinkName, &sinkId);
  char name[128] = {0}, small[12];
  STStereoLevel level = {1, 2, 3}, none = {0, 0, 0};
  int levels[2] = {5, 5}, flag = 9, count = 5, i;
  struct IAudioVolumeLevel* list[2] = {0, 0};
  struct IAudioVolumeLevel* control = 0;

  Put(source >= 0 ? "source found" : "no source");
  EndLine();
  Put(sink >= 0 ? "sink found" : "no sink");
  EndLine();
  CHECK(source >= 0 && sink >= 0);
  if (source < 0 || sink < 0) return;
  Call("LornicEndpointName(source)", LornicEndpointName(sourceId, name, sizeof name));
  CHECK(Same(name, sourceName));
  for (i = 0; i < 12; ++i) small[i] = 'x';
  Call("LornicGetRecordingDeviceName(source, 8)", LornicGetRecordingDeviceName(source, small, 8));
  CHECK(small[7] == 0 && small[8] == 'x' && small[0] == sourceName[0]);
  Call("LornicGetDefaultPlaybackDeviceName", LornicGetDefaultPlaybackDeviceName(name, sizeof name));
  CHECK(Same(name, sinkName) || Same(name, "PulseAudio"));

  /* Where Wine's endpoint volume and topology stubs stop the functions. */
  Call("LornicGetRecordingLevel(source)", LornicGetRecordingLevel(source, &level));
  CHECK(level.Size == 3);
  Call("LornicSetRecordingLevel(source, Size 0)", LornicSetRecordingLevel(source, &none));
  Call("LornicGetPlaybackVolume(sink)", LornicGetPlaybackVolume(sink, &level));
  Call("LornicSetPlaybackVolume(sink, Size 0)", LornicSetPlaybackVolume(sink, &none));
  Call("LornicEndpointVolume(source, LornicGet, 2)", LornicEndpointVolume(sourceId, LornicGet, levels, 2));
  CHECK(levels[0] == 5);
  Call("LornicGetVolume(source)", LornicGetVolume(sourceId, &level));
  Call("LornicSetVolume(source, Size 3)", LornicSetVolume(sourceId, &level));
  Call("LornicSetMute(source, 1)", LornicSetMute(source, 1));
  Call("LornicGetMute(source)", LornicGetMute(source, &flag));
  CHECK(flag == 0);
  flag = 1;
  Call("LornicEndpointMute(source, LornicSet)", LornicEndpointMute(sourceId, LornicSet, &flag));
  Call("LornicEndpointMute(source, mode 2)", LornicEndpointMute(sourceId, 2, &flag));
  Call("LornicSetPlaybackMute(sink, 1)", LornicSetPlaybackMute(sink, 1));
  Call("LornicGetPlaybackMute(sink)", LornicGetPlaybackMute(sink, &flag));
  flag = 9;
  Call("LornicGetAGC(source)", LornicGetAGC(source, &flag));
  Call("LornicSetAGC(source, 1)", LornicSetAGC(source, 1));
  Call("LornicEndpointAGC(source, LornicGet)", LornicEndpointAGC(sourceId, LornicGet, &flag));
  Call("LornicGetGain(source)", LornicGetGain(source, &flag));
  Call("LornicSetGain(source, 10)", LornicSetGain(source, 10));
  CHECK(flag == 9);
  Call("LornicFindAllVolumeInterfaces(source, 2)", LornicFindAllVolumeInterfaces(sourceId, list, 2, &count));
  CHECK(count == 0 && list[0] == 0);
  Call("LornicGetRecordingGainInterface(source)", LornicGetRecordingGainInterface(sourceId, &control));
  CHECK(control == 0);
  {
    /* The size a whole name needs, and how many devices there are. */
    int size = 0, length = 0, in = -1, out = -1;
    while (sourceName[length]) ++length;
    Call("LornicGetRecordingDeviceNameSize(source)", LornicGetRecordingDeviceNameSize(source, &size));
    CHECK(size == length + 1);
    Call("LornicEndpointNameSize(source)", LornicEndpointNameSize(sourceId, &size));
    CHECK(size == length + 1);
    Call("LornicGetPlaybackDeviceNameSize(sink)", LornicGetPlaybackDeviceNameSize(sink, &size));
    Call("LornicGetDefaultPlaybackDeviceNameSize", LornicGetDefaultPlaybackDeviceNameSize(&size));
    CHECK(size > 1);
    Call("LornicGetRecordingDeviceCount", LornicGetRecordingDeviceCount(&in));
    Call("LornicGetPlaybackDeviceCount", LornicGetPlaybackDeviceCount(&out));
    CHECK(in > source && out > sink);
    Call("LornicGetMute(count)", LornicGetMute(in, &flag));
    CHECK(LornicGetLastError() == LornicErrorBadIndex);
    Call("LornicGetAGC(source)", LornicGetAGC(source, &flag));
    Call("LornicGetLastError", LornicGetLastError());
    CHECK(LornicGetLastError() == LornicErrorNotSupported);
  }
  LornicReleaseVolumeControl(control);
  LornicFreeEndpointID(sourceId);
  LornicFreeEndpointID(sinkId);
  Put("identifiers freed");
  EndLine();
}

static int Run(void) {
  char setup[16], sink[128], source[128];
  Argument("setup", setup, sizeof setup);
  Argument("sink", sink, sizeof sink);
  Argument("source", source, sizeof source);
  LornicConstructor();
  if (Same(setup, "none")) {
    MachineWithoutAudio();
  } else if (Same(setup, "pulse")) {
    PulseAudioNullSinkAndSource(sink, source);
  } else {
    Put("usage: c_caller --setup=none|pulse [--sink=NAME --source=NAME]");
    EndLine();
    return 2;
  }
  LornicDestructor();
  return Finish();
}

#if defined(_MSC_VER)
void __cdecl CallerEntry(void) { ExitProcess((unsigned)Run()); }
#else
int main(void) { return Run(); }
#endif
