// Files that appear under their final name only complete, never replace what
// is there, and are never written through anything another party planted.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "tovrin/fs_dir.hpp"
#include "tovrin/fs_util.hpp"

namespace tovrin::fsutil {

// `dir` below is a directory held open by open_dir().

// Whether `name` in `dir` has a status (symbolic links followed).
bool has_status_at(int dir, std::string_view name);

// Where a staged file lives until it is published.
enum class Staging {
  // No name at all where the file system allows it (O_TMPFILE): a crash
  // leaves nothing behind. Falls back to Named otherwise.
  Unnamed,
  // A fresh hidden name `.tmp.<16 hex digits>`, created exclusively: a crash
  // can leave it behind, but no earlier file is ever reused. Its length does
  // not depend on the final name, so every final name the directory can hold
  // can be staged for.
  Named,
};

// A complete, synced file that only this call created and opened, waiting
// for its final name. Dropping it removes its temporary name, if it has one.
class StagedFile {
 public:
  StagedFile(int dir, Fd fd, std::string temp_name)
      : dir_(dir), fd_(std::move(fd)), temp_name_(std::move(temp_name)) {}
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  int fd() const { return fd_.get(); }
  bool named() const { return !temp_name_.empty(); }

  // Links the file as `final_name` in its directory and says true. Never
  // replaces: when any entry of that name exists, a dangling symbolic link
  // included, says false and links nothing. The new name is never followed,
  // so a planted link cannot redirect the file.
  Result<bool> publish(std::string_view final_name) const;

 private:
  int dir_;  // borrowed; outlives the staged file
  Fd fd_;
  std::string temp_name_;
};

// Creates a new file in `dir`, writes `text` and syncs it. The mode is
// `mode` through the umask, or exactly `mode` (set before any byte is
// written) when `exact_mode` is set.
Result<StagedFile> stage(int dir, std::string_view text, mode_t mode, bool exact_mode,
                         Staging how = Staging::Unnamed);

// Removes `name` from `dir` when it still is the file open as `fd`; leaves
// anything else alone. Errors are ignored: this only undoes.
void unlink_if_same(int dir, std::string_view name, int fd);

}  // namespace tovrin::fsutil
