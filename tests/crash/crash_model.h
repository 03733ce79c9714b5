// The states a power cut can leave on disk, built from the file-system
// journal of a run (platform/fs_journal.h).
//
// The model is that of ext4 in its default mode (data=ordered), taken
// pessimistically, as the crash-consistency studies (ALICE, CrashMonkey)
// take it:
//   - the run is cut after any number of its operations;
//   - changes of names and lengths (metadata) reach the disk in the order
//     they were made: any prefix of them may have, but at least every one a
//     flush covered (fsync of a file: its creation and lengths; fsync of a
//     directory: its entries);
//   - bytes written and not flushed may be lost: where the file had bytes
//     there before, the old ones are read; where it had none (an append
//     whose length reached the disk), zeros.
// For each cut and each possible metadata prefix, three kinds of data loss
// are tried: nothing lost, everything unflushed lost, and the unflushed
// bytes of one file lost (for each file in turn).
//
// A second, weaker model stands for file systems that do not keep the
// order of their metadata (and for Windows, which promises no order): any
// one change of a name or a length that no flush has covered yet may be
// missing while everything after it reached the disk. There a file's flush
// covers its lengths only, and a name (made, moved, linked, deleted, a
// directory made) is covered by a flush of the directory holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace crash {

// Files (path to bytes) and directories, by absolute path.
struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> directories;
  uint64_t Hash() const;
};

struct Op {
  enum Kind { Create, Write, Size, Unlink, Rename, Link, Mkdir, Fsync, FsyncDir, Mark };
  Kind kind = Mark;
  uint64_t ino = 0;
  int64_t offset = 0;
  int64_t size = 0;
  std::string data;  // the bytes written, or the mark's text
  std::string path;
  std::string path2;  // the target of a rename or a link
  int meta = -1;      // its place among the metadata operations, or -1
};

// The journal's lines, in order.
std::vector<Op> ReadJournal(const std::string& file);

// The files under a directory before a run, with their inode numbers.
struct Snapshot {
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> contents;
  std::set<std::string> directories;
};
Snapshot TakeSnapshot(const std::string& root);

class Model {
 public:
  Model(Snapshot start, std::vector<Op> ops);

  size_t Size() const { return ops_.size(); }
  const std::vector<Op>& Ops() const { return ops_; }

  // The files as the programs saw them after `cut` operations: everything
  // in place, nothing lost.
  Tree Seen(size_t cut) const;

  // Every state a power cut can leave, each distinct state once per phase
  // (phase(cut) tells the events a state comes after, so that the same
  // files are judged again where more has been promised). Returns how many
  // were visited.
  size_t ForEachState(const std::function<int(size_t cut)>& phase,
                      const std::function<void(const Tree& state, size_t cut)>& visit) const;

 private:
  enum class Loss { None, All, OneFile };
  // `omitted`: the metadata operation left out (its place among them), or
  // -1.
  Tree Build(size_t cut, size_t metaPrefix, Loss loss, uint64_t lostIno, int omitted = -1) const;
  bool Durable(size_t write, size_t cut) const;

  Snapshot start_;
  std::vector<Op> ops_;
  // For each operation: the first fsync of its file after it (a write), or
  // ops_.size().
  std::vector<size_t> firstSync_;
  // For each cut: how many metadata operations were made before it, and
  // how many of them the flushes before it have put on the disk.
  std::vector<size_t> made_;
  std::vector<size_t> required_;
  // For each metadata operation (by its place in ops_): the flush that
  // covers it in the weaker model, or ops_.size().
  std::vector<size_t> coveredAt_;
};

}  // namespace crash
