// FaultFrame on 32-bit Windows: a registration record on the thread's chain
// of structured-exception frames (the chain the TEB's ExceptionList heads),
// pushed when the worker starts and popped when it returns. When a fault
// unwinds the stack past the worker, the system calls the frame's handler
// with the unwinding flag set, and the frame gives back what is held; then
// the system pops the record itself and goes on unwinding.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fault_frame.h"

namespace lornic {
namespace {

// The thread's information block, by its own address (NT_TIB::Self, at
// FS:0x18).
NT_TIB* ThreadBlock() {
  NT_TIB* tib;
  __asm__("movl %%fs:0x18, %0" : "=r"(tib));
  return tib;
}

EXCEPTION_DISPOSITION __cdecl OnFault(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
  // The search for a handler passes by: the fault goes on unchanged, and
  // if a handler resumes where it was raised, everything is still held.
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
    static_cast<FaultFrame*>(establisher)->GiveBackAll();
  }
  return ExceptionContinueSearch;
}

}  // namespace

FaultFrame::FaultFrame() {
  NT_TIB* tib = ThreadBlock();
  record_[0] = tib->ExceptionList;
  record_[1] = reinterpret_cast<void*>(&OnFault);
  tib->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(record_);
}

FaultFrame::~FaultFrame() { ThreadBlock()->ExceptionList = static_cast<EXCEPTION_REGISTRATION_RECORD*>(record_[0]); }

FaultFrame* FaultFrame::Innermost() {
  // Only a record of ours is a FaultFrame: any other frame (the caller's
  // own, or none) adopts nothing.
  auto* head = reinterpret_cast<void**>(ThreadBlock()->ExceptionList);
  if (!head || head == reinterpret_cast<void**>(-1) || head[1] != reinterpret_cast<void*>(&OnFault)) return nullptr;
  return reinterpret_cast<FaultFrame*>(head);
}

}  // namespace lornic
