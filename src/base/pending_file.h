#pragma once
// Replacing a file only once its new content is complete.
//
// The content goes to a hidden temporary sibling of the file, which is renamed over it on
// commit and removed otherwise: the file is always either the old one, byte for byte, or the
// whole new one, whatever fails (a full disk, an interrupt, also one that ends the process
// while a worker is busy: base::end_interrupted).
//
// That holds for every target but two kinds:
//  - A device or pipe (/dev/stdout, a FIFO) has nothing to replace: it is written directly.
//  - The staged fallback (create with `in_place_fallback`, replace_file, create_for_save,
//    write_regular_file): when the directory refuses the temporary file (for a save, also when
//    it has no room for another name) and the target is an existing regular file that may be
//    written, the new content goes to a file of a private directory below the system temporary
//    directory (base::TempDir: TMPDIR or /tmp), removed like the sibling on discard, failure or
//    interrupt. Until commit the target is not even opened, so it stays the old one byte for
//    byte whatever happens. Commit reserves the room for the new content on the target's disk
//    (a disk too full fails there, the old content whole), then copies the new content over the
//    target from its start and cuts it to the new length. That copy is the only moment the
//    target changes: a reader may see the new bytes over the old ones then, and an I/O error or
//    an end of the process during it leaves that mix behind. When no temporary file can be had
//    there either, creating fails as without the fallback and the target is never touched.
//
// Which entry point serves which caller:
//  - PendingFile: an output written piece by piece (a video from ffmpeg, a PDF, a package).
//  - replace_file: an output of this program whose bytes are all at hand (a frame file).
//  - write_regular_file: a save of a file the user owns (the editor's saves): only a regular
//    file is replaced, and failures give the system's error text alone.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/interrupt.h"
#include "base/result.h"
#include "base/temp_dir.h"

namespace base {

class PendingFile {
public:
    // Creates an empty temporary file beside `target`: ".{name}.{random}{extension}" in the
    // target's directory (the extension kept for writers that go by it, such as ffmpeg; the
    // name shortened so that any target name the file system accepts gives a usable one). When
    // `target` is a symbolic link, the file it leads to is the one replaced; when it is a device
    // or a pipe, there is nothing to replace and the pending file writes to it directly. The
    // directory is not created. Fails with "failed to write {target}: {reason}" when the target
    // is a directory, or "failed to create a temporary file in {directory}: {reason}".
    //
    // With `in_place_fallback`, a directory that refuses the temporary file while the target is
    // an existing regular file that may be written makes the pending file stage the content in
    // the system temporary directory instead, and commit copy it over the target (see above).
    static Result<PendingFile> create(const std::filesystem::path& target, bool in_place_fallback = false);

    // As create, for an output in a directory others control: only a regular file (or none) is
    // replaced; a FIFO, device or socket found there is refused with "failed to write {target}:
    // No such device or address (os error 6)" and never opened, since a FIFO would hold the
    // writer for ever.
    static Result<PendingFile> create_regular(const std::filesystem::path& target);

    // For saving a file someone else owns: as create_regular, but every failure of this pending
    // file, here and later, gives the system's error text alone (a directory "Is a directory
    // (os error 21)", a FIFO "No such device or address (os error 6)"), and a directory that
    // takes no new file (refused, or no room for another name) has the content staged and
    // copied over the file on commit, as the fallback of create does. A link that leads
    // nowhere makes the file it names. `announce`, when given, is called with every path
    // the save will make or replace before it does so (the temporary file, the file replaced),
    // for a watcher of the directory to know them as this save's (a staged file too).
    static Result<PendingFile> create_for_save(const std::filesystem::path& target,
                                               const std::function<void(const std::string&)>& announce = {});

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless committed.
    ~PendingFile();

    // Where the new content goes: the temporary file, the staged one (or the device itself).
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    // Makes sure `size` bytes of content do not cost the old content when the disk is too full
    // for them. Nothing is needed before commit: a temporary sibling never touches the target,
    // and a staged file has its room reserved on the target's disk by commit, before the copy.
    Status reserve(std::uint64_t size);

    // Writes `bytes` at the end of what was written so far. Fails with "failed to write
    // {target}: {reason}".
    Status write(std::span<const uint8_t> bytes);

    // Closes the file, flushes it to the disk when `sync` is set, and renames it over the
    // target; an existing target's permission bits carry over. With `sync` the rename is made
    // durable too (the directory is flushed), so a committed file survives a crash. Fails with
    // "failed to write {target}: {reason}", leaving the target as it was and no temporary file;
    // only when that last flush of the directory fails is the new content already in place. A
    // staged file is copied over the target instead of renamed, the room reserved first (a disk
    // too full for it fails with the target whole), flushed to the disk with `sync`; a failure
    // during the copy leaves the target partly written.
    Status commit(bool sync = true);

    // Removes the temporary or staged file now (nothing happens to the target).
    void discard();

private:
    PendingFile(std::filesystem::path target, std::filesystem::path resolved, std::filesystem::path path, int fd,
                bool direct)
        : target_(std::move(target)),
          resolved_(std::move(resolved)),
          path_(std::move(path)),
          fd_(fd),
          direct_(direct) {}
    // The temporary file beside `resolved` (its name, descriptor and registration for removal on
    // an interrupt), or the error number.
    static int open_temp(const std::string& resolved, std::string& temp, int& fd, InterruptUndo& undo,
                         const std::function<void(const std::string&)>& announce = {});
    // A pending file staged in the system temporary directory for the existing regular file
    // `resolved` that may be written, or nothing (the target untouched, not even opened).
    static std::optional<PendingFile> open_staged(const std::filesystem::path& target, const std::string& resolved,
                                                  const std::function<void(const std::string&)>& announce = {});
    // create, and with `regular_only` create_regular: the target is looked at once, so a FIFO
    // made there meanwhile is never opened by a later look.
    static Result<PendingFile> create_checked(const std::filesystem::path& target, bool in_place_fallback,
                                              bool regular_only);
    Error write_error(int err) const;
    void close_fd();

    std::filesystem::path target_;  // as the caller named it, for messages
    std::filesystem::path resolved_;  // what commit replaces: the target or its links' end
    std::filesystem::path path_;    // the temporary or staged file; empty once committed or discarded
    int fd_ = -1;                   // open for writing until commit or discard
    bool direct_ = false;           // a device or pipe target, written directly
    bool bare_errors_ = false;      // failures give the system's text alone
    InterruptUndo undo_;            // registers the temporary sibling until commit or discard
    std::optional<TempDir> staging_;  // holds the staged file: its content is copied over on commit
};

// Replaces the content of `path` (or makes a new file) with `bytes`, as PendingFile::create
// with the staged fallback does. `sync` flushes the data and the rename to the disk (worth it
// for a single document, too slow for a directory of frames). Fails with "failed to write
// {path}: {reason}" or "failed to create a temporary file in {directory}: {reason}".
Status replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool sync = true);

// Replaces the content of the regular file `path` (or makes a new one) with `bytes`, so that a
// failure at any point leaves the file as it was (short of the staged fallback's copy): through
// PendingFile::create_for_save, the file's permission bits (and owner, where allowed) kept, its
// links kept and the file they lead to replaced, flushed to the disk. A FIFO, device or socket
// found there is refused with "No such device or address (os error 6)" without being opened, a
// directory with "Is a directory (os error 21)"; other failures give the system's error text
// alone. `announce` is called with each path the save makes or replaces before it does so.
Status write_regular_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          const std::function<void(const std::string&)>& announce = {});

}  // namespace base
