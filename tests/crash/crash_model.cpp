#include "crash_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

namespace crash {

namespace {

uint64_t Mix(uint64_t hash, const std::string& bytes) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // The length too, so that "ab" + "c" and "a" + "bc" differ.
  hash ^= bytes.size();
  hash *= 1099511628211ull;
  return hash;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  }
  return out;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

struct Inode {
  std::string bytes;
  int64_t size = 0;
};

}  // namespace

uint64_t Tree::Hash() const {
  uint64_t hash = 14695981039346656037ull;
  for (const auto& file : files) hash = Mix(Mix(hash, file.first), file.second);
  hash = Mix(hash, "--directories--");
  for (const auto& directory : directories) hash = Mix(hash, directory);
  return hash;
}

std::vector<Op> ReadJournal(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<Op> ops;
  std::string line;
  int meta = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = Fields(line);
    Op op;
    const std::string& kind = f[0];
    auto need = [&](size_t count) {
      if (f.size() != count) throw std::runtime_error("journal line not understood: " + line);
    };
    if (kind == "create") {
      need(3);
      op.kind = Op::Create;
      op.ino = std::stoull(f[1]);
      op.path = Unescaped(f[2]);
    } else if (kind == "write") {
      need(4);
      op.kind = Op::Write;
      op.ino = std::stoull(f[1]);
      op.offset = std::stoll(f[2]);
      op.data = FromHex(f[3]);
    } else if (kind == "size") {
      need(3);
      op.kind = Op::Size;
      op.ino = std::stoull(f[1]);
      op.size = std::stoll(f[2]);
    } else if (kind == "unlink" || kind == "mkdir" || kind == "fsyncdir") {
      need(2);
      op.kind = kind == "unlink" ? Op::Unlink : kind == "mkdir" ? Op::Mkdir : Op::FsyncDir;
      op.path = Unescaped(f[1]);
    } else if (kind == "rename" || kind == "link") {
      need(3);
      op.kind = kind == "rename" ? Op::Rename : Op::Link;
      op.path = Unescaped(f[1]);
      op.path2 = Unescaped(f[2]);
    } else if (kind == "fsync") {
      need(2);
      op.kind = Op::Fsync;
      op.ino = std::stoull(f[1]);
    } else if (kind == "mark") {
      need(2);
      op.kind = Op::Mark;
      op.data = Unescaped(f[1]);
    } else {
      throw std::runtime_error("journal line not understood: " + line);
    }
    const bool metadata = op.kind == Op::Create || op.kind == Op::Size || op.kind == Op::Unlink ||
                          op.kind == Op::Rename || op.kind == Op::Link || op.kind == Op::Mkdir;
    if (metadata) op.meta = meta++;
    ops.push_back(op);
  }
  return ops;
}

Snapshot TakeSnapshot(const std::string& root) {
  namespace fs = std::filesystem;
  Snapshot snapshot;
  std::string base = fs::canonical(root).string();
  snapshot.directories.insert(base);
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    const std::string path = entry.path().string();
    if (entry.is_directory()) {
      snapshot.directories.insert(path);
    } else if (entry.is_regular_file()) {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + path);
      std::ifstream in(path, std::ios::binary);
      snapshot.names[path] = st.st_ino;
      snapshot.contents[st.st_ino] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return snapshot;
}

Model::Model(Snapshot start, std::vector<Op> ops) : start_(std::move(start)), ops_(std::move(ops)) {
  const size_t n = ops_.size();
  // The first fsync of each write's file; a file made anew under the same
  // inode number is another file.
  firstSync_.assign(n, n);
  std::unordered_map<uint64_t, size_t> next;
  for (size_t i = n; i-- > 0;) {
    const Op& op = ops_[i];
    if (op.kind == Op::Fsync) next[op.ino] = i;
    if (op.kind == Op::Write) {
      auto it = next.find(op.ino);
      firstSync_[i] = it == next.end() ? n : it->second;
    }
    if (op.kind == Op::Create) next.erase(op.ino);
  }
  // What the flushes before each cut hold on the disk.
  made_.assign(n + 1, 0);
  required_.assign(n + 1, 0);
  std::unordered_map<uint64_t, int> lastOfFile;
  std::map<std::string, int> lastOfDirectory;
  size_t made = 0, required = 0;
  for (size_t i = 0; i < n; ++i) {
    const Op& op = ops_[i];
    switch (op.kind) {
      case Op::Create:
        lastOfFile[op.ino] = op.meta;
        lastOfDirectory[ParentOf(op.path)] = op.meta;
        break;
      case Op::Size: lastOfFile[op.ino] = op.meta; break;
      case Op::Unlink:
      case Op::Mkdir: lastOfDirectory[ParentOf(op.path)] = op.meta; break;
      case Op::Rename:
        lastOfDirectory[ParentOf(op.path)] = op.meta;
        lastOfDirectory[ParentOf(op.path2)] = op.meta;
        break;
      case Op::Link: lastOfDirectory[ParentOf(op.path2)] = op.meta; break;
      case Op::Fsync: {
        auto it = lastOfFile.find(op.ino);
        if (it != lastOfFile.end()) required = std::max(required, static_cast<size_t>(it->second) + 1);
        break;
      }
      case Op::FsyncDir: {
        auto it = lastOfDirectory.find(op.path);
        if (it != lastOfDirectory.end()) required = std::max(required, static_cast<size_t>(it->second) + 1);
        break;
      }
      default: break;
    }
    if (op.meta >= 0) ++made;
    made_[i + 1] = made;
    required_[i + 1] = required;
  }
  // The weaker model: the first flush after each change of a name or a
  // length that covers it.
  coveredAt_.assign(n, n);
  for (size_t i = 0; i < n; ++i) {
    const Op& op = ops_[i];
    if (op.meta < 0) continue;
    auto firstFlush = [&](const std::function<bool(const Op&)>& covers) {
      for (size_t b = i + 1; b < n; ++b) {
        if (covers(ops_[b])) return b;
      }
      return n;
    };
    auto directoryFlush = [&](const std::string& directory) {
      return firstFlush([&](const Op& b) { return b.kind == Op::FsyncDir && b.path == directory; });
    };
    switch (op.kind) {
      case Op::Size:
        coveredAt_[i] = firstFlush([&](const Op& b) { return b.kind == Op::Fsync && b.ino == op.ino; });
        break;
      case Op::Rename:
        coveredAt_[i] = std::max(directoryFlush(ParentOf(op.path)), directoryFlush(ParentOf(op.path2)));
        break;
      case Op::Link: coveredAt_[i] = directoryFlush(ParentOf(op.path2)); break;
      default: coveredAt_[i] = directoryFlush(ParentOf(op.path)); break;  // create, unlink, mkdir
    }
  }
}

bool Model::Durable(size_t write, size_t cut) const { return firstSync_[write] < cut; }

Tree Model::Build(size_t cut, size_t metaPrefix, Loss loss, uint64_t lostIno, int omitted) const {
  std::map<std::string, uint64_t> names = start_.names;
  std::unordered_map<uint64_t, Inode> inodes;
  for (const auto& content : start_.contents) {
    Inode& inode = inodes[content.first];
    inode.bytes = content.second;
    inode.size = static_cast<int64_t>(content.second.size());
  }
  Tree tree;
  tree.directories = start_.directories;
  for (size_t i = 0; i < cut; ++i) {
    const Op& op = ops_[i];
    if (op.meta >= 0 && (static_cast<size_t>(op.meta) >= metaPrefix || op.meta == omitted)) continue;
    switch (op.kind) {
      case Op::Create:
        inodes[op.ino] = Inode();
        names[op.path] = op.ino;
        break;
      case Op::Write: {
        const bool kept = Durable(i, cut) || loss == Loss::None || (loss == Loss::OneFile && op.ino != lostIno);
        auto it = inodes.find(op.ino);
        if (!kept || it == inodes.end()) break;
        std::string& bytes = it->second.bytes;
        const size_t end = static_cast<size_t>(op.offset) + op.data.size();
        if (bytes.size() < end) bytes.resize(end, '\0');
        std::memcpy(&bytes[static_cast<size_t>(op.offset)], op.data.data(), op.data.size());
        break;
      }
      case Op::Size: {
        auto it = inodes.find(op.ino);
        if (it == inodes.end()) break;
        it->second.size = op.size;
        if (it->second.bytes.size() > static_cast<size_t>(op.size))
          it->second.bytes.resize(static_cast<size_t>(op.size));
        break;
      }
      case Op::Unlink: names.erase(op.path); break;
      case Op::Rename: {
        auto it = names.find(op.path);
        if (it == names.end()) break;
        const uint64_t ino = it->second;
        names.erase(it);
        names[op.path2] = ino;
        break;
      }
      case Op::Link: {
        auto it = names.find(op.path);
        if (it != names.end()) names[op.path2] = it->second;
        break;
      }
      case Op::Mkdir: tree.directories.insert(op.path); break;
      default: break;
    }
  }
  // A directory that did not reach the disk takes its names with it.
  for (auto d = tree.directories.begin(); d != tree.directories.end();) {
    if (d->size() > 1 && !start_.directories.count(*d) && !tree.directories.count(ParentOf(*d))) {
      d = tree.directories.erase(d);
    } else {
      ++d;
    }
  }
  for (const auto& name : names) {
    if (!tree.directories.count(ParentOf(name.first))) continue;
    auto it = inodes.find(name.second);
    if (it == inodes.end()) continue;
    std::string content = it->second.bytes;
    content.resize(static_cast<size_t>(it->second.size), '\0');
    tree.files[name.first] = std::move(content);
  }
  return tree;
}

Tree Model::Seen(size_t cut) const { return Build(cut, made_[cut], Loss::None, 0); }

size_t Model::ForEachState(const std::function<int(size_t cut)>& phase,
                           const std::function<void(const Tree& state, size_t cut)>& visit) const {
  std::set<std::pair<uint64_t, int>> seen;
  size_t visited = 0;
  auto consider = [&](size_t cut, size_t prefix, Loss loss, uint64_t ino, int omitted = -1) {
    Tree tree = Build(cut, prefix, loss, ino, omitted);
    if (!seen.insert({tree.Hash(), phase(cut)}).second) return;
    ++visited;
    visit(tree, cut);
  };
  for (size_t cut = 0; cut <= ops_.size(); ++cut) {
    std::set<uint64_t> unflushed;
    for (size_t i = 0; i < cut; ++i) {
      if (ops_[i].kind == Op::Write && !Durable(i, cut)) unflushed.insert(ops_[i].ino);
    }
    for (size_t prefix = required_[cut]; prefix <= made_[cut]; ++prefix) {
      consider(cut, prefix, Loss::None, 0);
      if (unflushed.empty()) continue;
      consider(cut, prefix, Loss::All, 0);
      if (unflushed.size() < 2) continue;
      for (uint64_t ino : unflushed) consider(cut, prefix, Loss::OneFile, ino);
    }
    // The weaker model: every change before the cut on the disk but one
    // that no flush has covered.
    for (size_t i = 0; i < cut; ++i) {
      if (ops_[i].meta >= 0 && coveredAt_[i] >= cut) consider(cut, made_[cut], Loss::None, 0, ops_[i].meta);
    }
  }
  return visited;
}

}  // namespace crash
