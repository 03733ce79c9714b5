// A fault inside a platform call, under Wine: Lornic.dll's workers meet a
// simulated audio system (registered as the process's MMDevice enumerator)
// whose call raises an access violation or another exception after the
// worker obtained interfaces, identifiers and property values. A handler of
// this program catches the fault, as a caller's __except would; the fault
// must reach it as it was raised, and everything the worker held must have
// been given back on the way, each once, the newest first.
//
//   wine_fault_test --setup=none|pulse
//
// With --setup=pulse the index-based methods are tried as well: their wave
// devices (and identifiers) are the PulseAudio daemon's, their endpoints the
// simulated ones.

// clang-format off
#include <initguid.h>
#include "platform/audio.h"
#include "lornic/Lornic.h"
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string g_setup;

// ---- The record of calls, and the fault --------------------------------------

std::vector<std::string> g_events;

enum class FaultKind { None, AccessViolation, Raised };
struct Fault {
  std::string call;
  FaultKind kind = FaultKind::None;
} g_fault;

const DWORD kRaisedCode = 0xE04C4F52;  // an application's own exception
const ULONG_PTR kRaisedInfo[2] = {7, 9};
const uintptr_t kBadAddress = 0x10;

// Records the call and raises the fault if it is the one to fail.
void Meet(const std::string& call) {
  g_events.push_back(call);
  if (g_fault.call != call) return;
  if (g_fault.kind == FaultKind::AccessViolation) {
    volatile int* bad = reinterpret_cast<volatile int*>(kBadAddress);
    __asm__("" : "+r"(bad));  // an address the compiler cannot see through
    *bad = 1;
  } else if (g_fault.kind == FaultKind::Raised) {
    RaiseException(kRaisedCode, 0, 2, kRaisedInfo);
  }
}

// ---- Simulated objects -------------------------------------------------------

template <class Interface>
struct Simulated : Interface {
  explicit Simulated(const char* n) : name(n) {}
  const char* name;
  LONG references = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    g_events.push_back(std::string("Release ") + name);
    return --references;
  }
  // A reference handed out.
  template <class T>
  void HandOut(T** out) {
    AddRef();
    *out = this;
  }
};

struct Volume : Simulated<IAudioEndpointVolume> {
  Volume() : Simulated("IAudioEndpointVolume") {}
  BOOL mute = FALSE;
  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override {
    Meet("GetChannelCount");
    *count = 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, FLOAT, LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, FLOAT, LPCGUID) override {
    Meet("SetChannelVolumeLevelScalar");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, FLOAT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, FLOAT* level) override {
    Meet("GetChannelVolumeLevelScalar");
    *level = 0.5f;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMute(WINBOOL value, LPCGUID) override {
    Meet("SetMute");
    mute = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMute(WINBOOL* value) override {
    Meet("GetMute");
    *value = mute;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolumeRange(FLOAT*, FLOAT*, FLOAT*) override { return E_NOTIMPL; }
};

struct Store : Simulated<IPropertyStore> {
  Store() : Simulated("IPropertyStore") {}
  HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  // The name is written into the value before the fault: the value then
  // owns a block that only clearing it frees.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT* value) override {
    static const wchar_t kName[] = L"Simulated";
    auto* text = static_cast<wchar_t*>(CoTaskMemAlloc(sizeof kName));
    std::memcpy(text, kName, sizeof kName);
    value->vt = VT_LPWSTR;
    value->pwszVal = text;
    Meet("GetValue");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
};

struct Device : Simulated<IMMDevice> {
  Device() : Simulated("IMMDevice") {}
  Volume* volume = nullptr;
  Store* store = nullptr;
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    *out = nullptr;
    if (std::memcmp(&iid, &__uuidof(IAudioEndpointVolume), sizeof iid) == 0) {
      volume->HandOut(reinterpret_cast<IAudioEndpointVolume**>(out));
      Meet("Activate");
      return S_OK;
    }
    Meet("Activate other");
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** out) override {
    store->HandOut(out);
    Meet("OpenPropertyStore");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    static const wchar_t kId[] = L"{simulated}";
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kId));
    std::memcpy(*id, kId, sizeof kId);
    Meet("GetId");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }
};

struct Enumerator : Simulated<IMMDeviceEnumerator> {
  Enumerator() : Simulated("IMMDeviceEnumerator") {}
  Device* device = nullptr;
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** out) override {
    device->HandOut(out);
    Meet("GetDefaultAudioEndpoint");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice** out) override {
    device->HandOut(out);
    Meet("GetDevice");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
};

struct Factory : Simulated<IClassFactory> {
  Factory() : Simulated("IClassFactory") {}
  Enumerator* enumerator = nullptr;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IClassFactory, sizeof iid) == 0 || std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0) {
      HandOut(reinterpret_cast<IClassFactory**>(out));
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
    enumerator->HandOut(reinterpret_cast<IMMDeviceEnumerator**>(out));
    g_events.push_back("CoCreateInstance");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Counts the task memory blocks allocated and not yet freed.
struct MallocSpy : IMallocSpy {
  LONG live = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IMallocSpy, sizeof iid) == 0 || std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override { return size; }
  void* STDMETHODCALLTYPE PostAlloc(void* block) override {
    if (block) ++live;
    return block;
  }
  void* STDMETHODCALLTYPE PreFree(void* block, WINBOOL spied) override {
    if (block && spied) --live;
    return block;
  }
  void STDMETHODCALLTYPE PostFree(WINBOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* block, SIZE_T size, void** request, WINBOOL) override {
    *request = block;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* block, WINBOOL) override { return block; }
  void* STDMETHODCALLTYPE PreGetSize(void* block, WINBOOL) override { return block; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, WINBOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* block, WINBOOL) override { return block; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, WINBOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}
};

// ---- Catching a fault, as a caller's __except does -----------------------------

// What the handler saw of the fault.
struct Caught {
  DWORD code = 0;
  DWORD flags = 0;
  DWORD parameters = 0;
  ULONG_PTR information[2] = {0, 0};
};

// A registration record of this program's own: the record first, so that
// its address is the catcher's.
struct Catcher {
  EXCEPTION_REGISTRATION_RECORD record;
  void* resume[5];
  Caught caught;
};

NT_TIB* ThreadBlock() {
  NT_TIB* tib;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));
  return tib;
}

// RtlUnwind(frame, 0, record, 0): runs the handlers of every frame above
// `frame` with the unwinding flag (where the library gives back what it
// holds) and pops them. It may not keep EBX, ESI and EDI; the compiler is
// told so.
void UnwindTo(void* frame, EXCEPTION_RECORD* record) {
  void* unwind = reinterpret_cast<void*>(&RtlUnwind);
  __asm__ volatile(
      "pushl $0\n\t"
      "pushl %1\n\t"
      "pushl $0\n\t"
      "pushl %0\n\t"
      "call *%2"
      : "+a"(frame), "+c"(record), "+d"(unwind)
      :
      : "ebx", "esi", "edi", "memory", "cc");
}

EXCEPTION_DISPOSITION __cdecl CatchFault(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  Catcher* catcher = static_cast<Catcher*>(frame);
  catcher->caught.code = record->ExceptionCode;
  catcher->caught.flags = record->ExceptionFlags;
  catcher->caught.parameters = record->NumberParameters;
  for (DWORD i = 0; i < 2 && i < record->NumberParameters; ++i) {
    catcher->caught.information[i] = record->ExceptionInformation[i];
  }
  UnwindTo(frame, record);
  __builtin_longjmp(catcher->resume, 1);
}

// Runs `call`; true with what was caught when a fault left it. The record
// lies on the stack, as the system demands of every registration record.
__attribute__((noinline)) bool RunCatching(const std::function<void()>& call, Caught* caught) {
  NT_TIB* tib = ThreadBlock();
  volatile Catcher catcher = {};
  Catcher* c = const_cast<Catcher*>(&catcher);
  c->record.Next = tib->ExceptionList;
  c->record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&CatchFault);
  if (__builtin_setjmp(c->resume) == 0) {
    tib->ExceptionList = &c->record;
    call();
    tib->ExceptionList = c->record.Next;
    return false;
  }
  c = const_cast<Catcher*>(&catcher);
  ThreadBlock()->ExceptionList = c->record.Next;
  *caught = c->caught;
  return true;
}

// ---- The machine -----------------------------------------------------------------

class WineFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enumerator.device = &device;
    device.volume = &volume;
    device.store = &store;
    factory.enumerator = &enumerator;
    ASSERT_EQ(CoRegisterClassObject(__uuidof(MMDeviceEnumerator), &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
    ASSERT_EQ(CoRegisterMallocSpy(&spy), S_OK);
    // The spy sees the task memory the library allocates and frees.
    void* block = CoTaskMemAlloc(8);
    ASSERT_EQ(spy.live, 1);
    CoTaskMemFree(block);
    ASSERT_EQ(spy.live, 0);
    g_events.clear();
    g_fault = Fault();
  }
  void TearDown() override {
    CoRevokeMallocSpy();
    CoRevokeClassObject(cookie);
  }

  // Every reference handed out has been given back.
  void ExpectNothingHeld(const std::string& what) {
    EXPECT_EQ(enumerator.references, 0) << what;
    EXPECT_EQ(device.references, 0) << what;
    EXPECT_EQ(volume.references, 0) << what;
    EXPECT_EQ(store.references, 0) << what;
    EXPECT_EQ(spy.live, 0) << what << ": task memory blocks not freed";
  }

  // The events from the fault on.
  std::vector<std::string> After(const std::string& call) {
    for (size_t i = 0; i < g_events.size(); ++i) {
      if (g_events[i] == call) return std::vector<std::string>(g_events.begin() + i + 1, g_events.end());
    }
    return {"(" + call + " never called)"};
  }

  CLornic lornic;
  Volume volume;
  Store store;
  Device device;
  Enumerator enumerator;
  Factory factory;
  MallocSpy spy;
  DWORD cookie = 0;
};

const LPCWSTR kId = L"{simulated}";

struct FaultCase {
  const char* what;
  const char* call;  // the platform call that faults
  std::function<void(CLornic&)> run;
  std::vector<std::string> givenBack;  // in order, after the fault
};

std::vector<FaultCase> IdentifierCases() {
  return {
      {"EndpointVolume",
       "GetChannelCount",
       [](CLornic& l) {
         int levels[2];
         l.EndpointVolume(kId, CLornic::enGet, levels, 2);
       },
       {"Release IAudioEndpointVolume", "Release IMMDevice", "Release IMMDeviceEnumerator"}},
      {"SetVolume",
       "SetChannelVolumeLevelScalar",
       [](CLornic& l) {
         STStereoLevel level = {1, 2, 8};
         l.SetVolume(kId, &level);
       },
       {"Release IAudioEndpointVolume", "Release IMMDevice", "Release IMMDeviceEnumerator"}},
      {"EndpointMute, activation faulting after handing out",
       "Activate",
       [](CLornic& l) {
         int mute = 1;
         l.EndpointMute(kId, CLornic::enSet, &mute);
       },
       {"Release IAudioEndpointVolume", "Release IMMDevice", "Release IMMDeviceEnumerator"}},
      {"EndpointMute",
       "GetMute",
       [](CLornic& l) {
         int mute = 0;
         l.EndpointMute(kId, CLornic::enGet, &mute);
       },
       {"Release IAudioEndpointVolume", "Release IMMDevice", "Release IMMDeviceEnumerator"}},
      {"EndpointAGC: the topology walk",
       "Activate other",
       [](CLornic& l) {
         int flag = 0;
         l.EndpointAGC(kId, CLornic::enGet, &flag);
       },
       {"Release IMMDevice", "Release IMMDeviceEnumerator"}},
      {"GetRecordingGainInterface: the walk inside the search",
       "Activate other",
       [](CLornic& l) {
         IAudioVolumeLevel* control = nullptr;
         l.GetRecordingGainInterface(kId, &control);
       },
       {"Release IMMDevice", "Release IMMDeviceEnumerator"}},
      {"EndpointName, the value written",
       "GetValue",
       [](CLornic& l) {
         char name[16];
         l.EndpointName(kId, name, sizeof name);
       },
       {"Release IPropertyStore", "Release IMMDevice", "Release IMMDeviceEnumerator"}},
      // Two frames: EndpointName's inside GetDefaultPlaybackDeviceName's,
      // which holds the default endpoint and its identifier.
      {"GetDefaultPlaybackDeviceName",
       "GetValue",
       [](CLornic& l) {
         char name[16];
         l.GetDefaultPlaybackDeviceName(name, sizeof name);
       },
       {"Release IPropertyStore", "Release IMMDevice", "Release IMMDeviceEnumerator", "Release IMMDevice",
        "Release IMMDeviceEnumerator"}},
  };
}

TEST_F(WineFaultTest, FaultReachesTheCallerUnchangedAndEverythingHeldIsGivenBack) {
  for (FaultKind kind : {FaultKind::AccessViolation, FaultKind::Raised}) {
    for (const FaultCase& c : IdentifierCases()) {
      std::string what = std::string(c.what) + (kind == FaultKind::Raised ? ", raised" : ", access violation");
      g_events.clear();
      g_fault = {c.call, kind};
      void* chain = ThreadBlock()->ExceptionList;
      Caught caught;
      ASSERT_TRUE(RunCatching([&] { c.run(lornic); }, &caught)) << what << ": no fault reached the caller";
      EXPECT_EQ(ThreadBlock()->ExceptionList, chain) << what << ": frames left on the chain";
      if (kind == FaultKind::AccessViolation) {
        EXPECT_EQ(caught.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) << what;
        EXPECT_EQ(caught.parameters, 2u) << what;
        EXPECT_EQ(caught.information[0], 1u) << what << ": a write";
        EXPECT_EQ(caught.information[1], kBadAddress) << what;
      } else {
        EXPECT_EQ(caught.code, kRaisedCode) << what;
        EXPECT_EQ(caught.flags, 0u) << what << ": continuable, as raised";
        EXPECT_EQ(caught.parameters, 2u) << what;
        EXPECT_EQ(caught.information[0], kRaisedInfo[0]) << what;
        EXPECT_EQ(caught.information[1], kRaisedInfo[1]) << what;
      }
      EXPECT_EQ(After(c.call), c.givenBack) << what;
      ExpectNothingHeld(what);
    }
  }
}

// Without a fault the frames change nothing: each reference is released
// once, by its holder, and the thread's chain is as it was.
TEST_F(WineFaultTest, WithoutAFaultEachReferenceIsReleasedOnce) {
  void* chain = ThreadBlock()->ExceptionList;
  int levels[2] = {0, 0};
  EXPECT_EQ(lornic.EndpointVolume(kId, CLornic::enGet, levels, 2), 0);
  EXPECT_EQ(levels[0], 32767);
  char name[16] = {};
  EXPECT_EQ(lornic.GetDefaultPlaybackDeviceName(name, sizeof name), 0);
  EXPECT_STREQ(name, "Simulated");
  EXPECT_EQ(ThreadBlock()->ExceptionList, chain);
  int releases = 0;
  for (const std::string& e : g_events) releases += e.rfind("Release ", 0) == 0;
  EXPECT_EQ(releases, 3 + 5);
  ExpectNothingHeld("no fault");
  // The frames left nothing behind for a later fault to find.
  g_fault = {"GetMute", FaultKind::AccessViolation};
  Caught caught;
  int mute = 0;
  EXPECT_TRUE(RunCatching([&] { lornic.EndpointMute(kId, CLornic::enGet, &mute); }, &caught));
  ExpectNothingHeld("a fault after calls without one");
}

// The index-based methods hold the identifier of the wave device's endpoint
// around their worker; it is freed on the fault's way out too.
TEST_F(WineFaultTest, IndexBasedMethodFreesTheIdentifier) {
  if (g_setup != "pulse") GTEST_SKIP() << "no wave devices in setup " << g_setup;
  ASSERT_GT(waveInGetNumDevs(), 0u);
  for (const char* call : {"GetMute", "GetDevice"}) {
    g_events.clear();
    g_fault = {call, FaultKind::AccessViolation};
    Caught caught;
    int mute = 0;
    ASSERT_TRUE(RunCatching([&] { lornic.GetMute(0, &mute); }, &caught)) << call;
    EXPECT_EQ(caught.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    ExpectNothingHeld(call);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Wine's winmm lists its wave devices through the MMDevice enumerator the
  // first time it is asked: it must meet the system's, before the tests
  // register theirs.
  CoInitialize(nullptr);
  waveInGetNumDevs();
  waveOutGetNumDevs();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--setup=", 0) == 0) g_setup = arg.substr(8);
  }
  return RUN_ALL_TESTS();
}
