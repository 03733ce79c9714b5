// What a worker holds, given back even when a fault inside a platform call
// (a driver's access violation, say) leaves the worker without returning.
//
// The holders (interface references, identifiers, property values) give
// back what they hold in their destructors. Where a fault is raised as a
// structured exception and a caller further up handles it, the system
// unwinds the stack past the worker; in the 32-bit Windows build C++
// destructors do not run on that path (GCC's i686 exceptions are not
// structured exceptions), so each worker opens a FaultFrame first: a
// structured-exception frame of its own that, while the stack is unwound,
// gives back what the worker's holders still hold, the newest first, and
// then lets the fault go on to the caller as it was raised. On the first
// pass (the search for a handler) it does nothing, so a handler that
// resumes execution finds everything as it was.
//
// Elsewhere the frame does nothing: there is no such unwinding, and the
// destructors see to every way out.
#pragma once

namespace lornic {

class FaultFrame;

// Something a worker holds. Registered with the innermost FaultFrame of the
// thread when constructed (holders are constructed after the frame they
// belong to), unregistered when destroyed.
class Held {
 public:
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 protected:
  using GiveBackFn = void (*)(Held* held);
  explicit Held(GiveBackFn giveBack);
  ~Held();

 private:
  friend class FaultFrame;
  GiveBackFn giveBack_;
  FaultFrame* frame_ = nullptr;
  Held* older_ = nullptr;
  Held* newer_ = nullptr;
};

class FaultFrame {
 public:
  FaultFrame();
  ~FaultFrame();
  FaultFrame(const FaultFrame&) = delete;
  FaultFrame& operator=(const FaultFrame&) = delete;

  // The frame that holders made now belong to: the innermost one of the
  // calling thread, or none.
  static FaultFrame* Innermost();
  void Adopt(Held* held);
  void Forget(Held* held);
  // Gives back everything still held, the newest first.
  void GiveBackAll();

 private:
  // The system's registration record where the platform has one (two
  // pointers: the next record and the handler); first, so that the record's
  // address is the frame's.
  void* record_[2] = {nullptr, nullptr};
  Held* newest_ = nullptr;
};

}  // namespace lornic
