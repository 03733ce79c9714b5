// The Windows program shows the purge dialog as its template draws it, and
// nothing beside it: the plan is neither counted nor shown.
#include "platform/purge_report.h"

namespace platform {
namespace purge_report {

bool Wanted() { return false; }
void Planned(const std::vector<Channel>&, bool) {}
void Withdrawn() {}
void Started() {}
void Finished() {}

}  // namespace purge_report
}  // namespace platform
