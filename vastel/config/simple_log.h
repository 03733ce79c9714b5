// The event log: one timestamped line per event, appended to one file.
// The file is opened for each line, with read and write sharing, so the
// recorder and other programs may keep the same log open meanwhile.
#pragma once

#include "platform/win32.h"

class CSimpleLog {
 public:
  // The path is copied (at most 259 characters); a relative path is taken
  // from the current directory at each write.
  explicit CSimpleLog(const char* path);
  ~CSimpleLog();
  CSimpleLog(const CSimpleLog&) = delete;
  CSimpleLog& operator=(const CSimpleLog&) = delete;

  // Appends one line with the current local time; false when the file could
  // not be opened (the line is then lost, nothing else happens). A line that
  // cannot be written whole after the file opened is lost too.
  bool Write(const char* text);
  // The lines written so far put out to the disk (and the log's name, where
  // this log made the file), so that what a run reports is kept by a power
  // cut: at the end of a run and before a success is shown. Lines are not
  // flushed one by one, which would cost a disk round trip each. False when
  // the file could not be opened or flushed.
  bool Flush();

  void Lock();
  void Unlock();

  // Holds the log's lock for the length of a scope, also when an exception
  // passes.
  class CTryFinally {
   public:
    explicit CTryFinally(CSimpleLog* log) : Log(log) { Log->Lock(); }
    ~CTryFinally() { Log->Unlock(); }
    CTryFinally(const CTryFinally&) = delete;
    CTryFinally& operator=(const CTryFinally&) = delete;

   private:
    CSimpleLog* Log;
  };

  // While 0, Write writes nothing and reports success.
  BYTE Enabled;

 private:
  char Path[260];
  CRITICAL_SECTION Section;
  // A Write made the file: its name must reach the disk too.
  bool Created = false;
};
