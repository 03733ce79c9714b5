// Fault injection for the POSIX side of the platform layer.
//
// Tests run as root, where permissions cannot make a file call fail. This
// seam makes a chosen call fail instead, with the error a real failure of
// that call would report, so every error path of the logic can be reached.
// Operations are named by their Win32 names ("CreateFileA", "WriteFile",
// ...); the one step of the layer's own that has none, the sync of the
// machine key's directory, is "fsync". Only the POSIX build has it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {
namespace fault {

// How a call goes wrong (see the whole-run plans below).
enum class Anomaly { None, Fail, Short, DiskFull, Kill };

// The n-th call (1-based) of the operation from now on fails, once.
void FailNthCall(const std::string& operation, int n, uint32_t error = 0);

// Every call of the operation whose path names this file fails (the path
// compared after backslashes are mapped; a relative rule matches the end of
// the path). An empty operation matches every operation on that path.
void FailOnPath(const std::string& operation, const std::string& path, uint32_t error = 0);

// Every call of the operation on that path moves half of what it was asked
// and reports success (Short), or meets a full disk (DiskFull), as the
// whole-run plans of the same names below.
void AnomalyOnPath(const std::string& operation, const std::string& path, Anomaly anomaly);

// Forget every rule and every call count.
void Reset();

// How many calls of the operation were made since the last Reset.
int CallCount(const std::string& operation);

// Called by the platform layer at the start of each operation: true when
// the call is to fail, with *error set to the error to report. A call that
// names two files (a copy) passes both: it is one call, and a rule on
// either file reaches it.
bool ShouldFail(const char* operation, const char* path, uint32_t* error, const char* otherPath = nullptr);

// ---- Whole runs ---------------------------------------------------------------
// For the anomaly tests of the whole program. Every call that passes the
// seam, whatever its operation, takes the next number of one sequence; the
// calls that can meet a full disk (creating a file, writing, lengthening,
// copying) also take the next number of a second one. A plan makes one call
// go wrong the way it goes wrong on Windows:
//   Fail      the n-th call fails (its usual failure and error);
//   Short     the n-th call, a read or a write, moves half of what it was
//             asked and reports success;
//   DiskFull  the n-th call of the second sequence meets a full disk: a
//             write stops half way with ERROR_DISK_FULL, a file is not
//             created, a length is not set;
//   Kill      the process is killed (SIGKILL) as the n-th call starts.
// Programs take their plan and journal from the environment (entry.cpp).
void PlanAnomaly(Anomaly anomaly, long n);
// What the call now in progress is to do besides failing (Short or
// DiskFull), asked by the operations that carry those out.
Anomaly CurrentAnomaly();
// Every call of the sequence is written to this stream as a line
// "n<TAB>operation<TAB>m<TAB>path", m being its number in the second
// sequence or 0. Null stops it.
void JournalTo(FILE* journal);
// What is open now: a line "files N", "finds N", "mutexes N", then a line
// "descriptor TARGET" for every file descriptor beyond the standard three
// (what it names: a path, an inotify instance, ...), for a test that looks
// for anything left open at the end of a run. Descriptors of `out` itself
// are left out.
void WriteOpenReport(FILE* out);
// Operations that only count (they cannot fail on Windows) or are not file
// operations, to keep the sequence whole: "GetLocalTime", "MessageBoxA", ...
// True when the call is to fail.
bool Pass(const char* operation, uint32_t* error);

// Run at the start of every call that passes the seam, before anything
// else: a long run of calls while a handler is busy (a purge) is where the
// terminal front end follows a resize. Null removes it.
void OnEveryCall(void (*hook)());

}  // namespace fault
}  // namespace platform
