// What a purge will delete, deletes and has deleted, handed to the current
// front end. The logic tells the plan, the start and the end; the files
// and bytes gone are counted here, as DeleteFileA takes them away, so the
// purge itself says nothing per file.

#include "platform/purge_report.h"

#include <ctime>

#include "platform/frontend.h"

namespace platform {
namespace purge_report {

namespace {

ui::PurgeStatus g_Status;
struct timespec g_Start;

double Elapsed() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - g_Start.tv_sec) + static_cast<double>(now.tv_nsec - g_Start.tv_nsec) / 1e9;
}

void Tell() { ui::Current().PurgeChanged(g_Status); }

}  // namespace

bool Wanted() { return true; }

void Planned(const std::vector<Channel>& channels, bool all) {
  g_Status = ui::PurgeStatus();
  g_Status.stage = ui::PurgeStatus::Stage::kPlanned;
  g_Status.channels = channels;
  g_Status.all = all;
  for (const Channel& channel : channels) {
    g_Status.files += channel.files;
    g_Status.bytes += channel.bytes;
  }
  Tell();
}

void Withdrawn() {
  g_Status = ui::PurgeStatus();
  Tell();
}

void Started() {
  g_Status.stage = ui::PurgeStatus::Stage::kRunning;
  g_Status.filesDone = g_Status.bytesDone = 0;
  g_Status.seconds = 0;
  g_Status.secondsLeft = -1;
  clock_gettime(CLOCK_MONOTONIC, &g_Start);
  Tell();
}

void FileDeleted(int64_t bytes) {
  if (g_Status.stage != ui::PurgeStatus::Stage::kRunning) return;
  g_Status.filesDone += 1;
  g_Status.bytesDone += bytes;
  g_Status.seconds = Elapsed();
  // Deleting costs by the file more than by the byte: the files left at the
  // pace so far, once there is a pace to go by.
  const int64_t left = g_Status.files - g_Status.filesDone;
  if (left <= 0) {
    g_Status.secondsLeft = 0;
  } else if (g_Status.seconds >= 0.5 && g_Status.filesDone > 0) {
    g_Status.secondsLeft = g_Status.seconds * static_cast<double>(left) / static_cast<double>(g_Status.filesDone);
  }
  Tell();
}

void Finished() {
  if (g_Status.stage != ui::PurgeStatus::Stage::kRunning) return;
  g_Status.stage = ui::PurgeStatus::Stage::kFinished;
  g_Status.seconds = Elapsed();
  g_Status.secondsLeft = 0;
  Tell();
}

}  // namespace purge_report
}  // namespace platform
