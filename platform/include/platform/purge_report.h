// What a purge will delete, deletes and has deleted, told to the operator
// beside the purge dialog where the platform can show it: before the
// question, the chosen channels and how many volume files and bytes will
// go; while it runs, the files and bytes gone of those and the time left;
// after, what it deleted.
//
// The Windows program shows its dialog as its template draws it and nothing
// else: there every call does nothing and Wanted() is false, so that nothing
// is counted for it. The POSIX layer shows it in both terminal forms; the
// files and bytes gone it counts itself, as its DeleteFileA takes them
// away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace purge_report {

// One chosen channel: its number as the dialog counts it (from 1), its
// display name (Windows-1251), and what a purge of it would delete now.
struct Channel {
  int32_t number = 0;
  std::string name;
  int64_t files = 0;
  int64_t bytes = 0;
};

// Whether the plan is shown at all: where it is not, nobody counts it.
bool Wanted();
// Before the question: the chosen channels (all of them, or one).
void Planned(const std::vector<Channel>& channels, bool all);
// The question was not answered yes: the plan no longer stands.
void Withdrawn();
// After the yes, and once the last chosen channel is done (or an error
// ended the purge).
void Started();
void Finished();

}  // namespace purge_report
}  // namespace platform
