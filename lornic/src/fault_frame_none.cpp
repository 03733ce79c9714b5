// FaultFrame where C++ destructors see to every way out of a worker (POSIX
// systems, 64-bit Windows): no frame, nothing adopted.

#include "fault_frame.h"

namespace lornic {

FaultFrame::FaultFrame() {}

FaultFrame::~FaultFrame() {}

FaultFrame* FaultFrame::Innermost() { return nullptr; }

}  // namespace lornic
