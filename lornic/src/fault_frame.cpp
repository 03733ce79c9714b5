// The parts of FaultFrame and Held that every platform shares: the list of
// what a frame's worker holds.

#include "fault_frame.h"

namespace lornic {

Held::Held(GiveBackFn giveBack) : giveBack_(giveBack) {
  if (FaultFrame* frame = FaultFrame::Innermost()) frame->Adopt(this);
}

Held::~Held() {
  if (frame_) frame_->Forget(this);
}

void FaultFrame::Adopt(Held* held) {
  held->frame_ = this;
  held->older_ = newest_;
  held->newer_ = nullptr;
  if (newest_) newest_->newer_ = held;
  newest_ = held;
}

void FaultFrame::Forget(Held* held) {
  if (held->newer_) {
    held->newer_->older_ = held->older_;
  } else {
    newest_ = held->older_;
  }
  if (held->older_) held->older_->newer_ = held->newer_;
  held->frame_ = nullptr;
  held->older_ = held->newer_ = nullptr;
}

void FaultFrame::GiveBackAll() {
  // Each one leaves the list before it gives back, so that nothing is
  // given back twice whatever happens while it does.
  while (Held* held = newest_) {
    Forget(held);
    held->giveBack_(held);
  }
}

}  // namespace lornic
