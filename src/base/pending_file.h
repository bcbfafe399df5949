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
//  - The in-place fallback (create with `in_place_fallback`, replace_file, create_for_save,
//    write_regular_file): when the directory refuses the temporary file (for a save, also when
//    it has no room for another name) and the target is an existing regular file that may be
//    written, the target itself is written from its start. Until commit cuts it to the new
//    length, a reader sees the new bytes written so far over the start of the old content, its
//    rest after them (and zeros beyond its old end when reserve had to write them to take the
//    room). A failure after the first write, an interrupt or the end of the process leaves
//    that mix behind: discard does not undo it. reserve keeps a full disk from being such a
//    failure, for an output whose size is known before its first write.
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
    // an existing regular file that may be written makes the pending file write the target in
    // place instead (see above): nothing changes before reserve or the first write, and commit
    // cuts the file to what was written. A failure that reserve does not foresee, after the
    // first write, leaves the file partly written.
    static Result<PendingFile> create(const std::filesystem::path& target, bool in_place_fallback = false);

    // As create, for an output in a directory others control: only a regular file (or none) is
    // replaced; a FIFO, device or socket found there is refused with "failed to write {target}:
    // No such device or address (os error 6)" and never opened, since a FIFO would hold the
    // writer for ever.
    static Result<PendingFile> create_regular(const std::filesystem::path& target);

    // For saving a file someone else owns: as create_regular, but every failure of this pending
    // file, here and later, gives the system's error text alone (a directory "Is a directory
    // (os error 21)", a FIFO "No such device or address (os error 6)"), and a directory that
    // takes no new file (refused, or no room for another name) has the file written in place as
    // the fallback of create does; the caller then reserves the room first. A link that
    // leads nowhere makes the file it names. `announce`, when given, is called with every path
    // the save will make or replace before it does so (the temporary file, the file replaced),
    // for a watcher of the directory to know them as this save's.
    static Result<PendingFile> create_for_save(const std::filesystem::path& target,
                                               const std::function<void(const std::string&)>& announce = {});

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless committed.
    ~PendingFile();

    // Where the new content goes: the temporary file (or the device itself).
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    // Makes sure `size` bytes of content fit before the first write. A file written in place
    // gets the room reserved on its disk, so that a disk too full for the new content fails
    // here and leaves every byte of the old content; a temporary file needs nothing, since its
    // failure never touches the target. Fails as write does.
    Status reserve(std::uint64_t size);

    // Writes `bytes` at the end of what was written so far. Fails with "failed to write
    // {target}: {reason}".
    Status write(std::span<const uint8_t> bytes);

    // Closes the file, flushes it to the disk when `sync` is set, and renames it over the
    // target; an existing target's permission bits carry over. With `sync` the rename is made
    // durable too (the directory is flushed), so a committed file survives a crash. Fails with
    // "failed to write {target}: {reason}", leaving the target as it was and no temporary file;
    // only when that last flush of the directory fails is the new content already in place. A
    // file written in place keeps what was written (and the rest of its old content when the
    // cut to size fails).
    Status commit(bool sync = true);

    // Removes the temporary file now (nothing happens to a device target).
    void discard();

private:
    PendingFile(std::filesystem::path target, std::filesystem::path resolved, std::filesystem::path path, int fd,
                bool direct, bool in_place = false)
        : target_(std::move(target)),
          resolved_(std::move(resolved)),
          path_(std::move(path)),
          fd_(fd),
          direct_(direct),
          in_place_(in_place) {}
    // The temporary file beside `resolved` (its name, descriptor and registration for removal on
    // an interrupt), or the error number.
    static int open_temp(const std::string& resolved, std::string& temp, int& fd, InterruptUndo& undo,
                         const std::function<void(const std::string&)>& announce = {});
    // The regular file `resolved` opened for writing in place, or nothing.
    static std::optional<PendingFile> open_in_place(const std::filesystem::path& target, const std::string& resolved);
    // create, and with `regular_only` create_regular: the target is looked at once, so a FIFO
    // made there meanwhile is never opened by a later look.
    static Result<PendingFile> create_checked(const std::filesystem::path& target, bool in_place_fallback,
                                              bool regular_only);
    Error write_error(int err) const;
    void close_fd();

    std::filesystem::path target_;  // as the caller named it, for messages
    std::filesystem::path resolved_;  // what commit renames over: the target or its links' end
    std::filesystem::path path_;    // the temporary file; empty once committed or discarded
    int fd_ = -1;                   // open for writing until commit or discard
    bool direct_ = false;           // a device or pipe target, or a file written in place
    bool in_place_ = false;         // a regular file written in place: cut to size on commit
    bool bare_errors_ = false;      // failures give the system's text alone
    InterruptUndo undo_;            // registers the temporary file until commit or discard
};

// Replaces the content of `path` (or makes a new file) with `bytes`, as PendingFile::create
// with the in-place fallback does, the room reserved before a byte of an existing file changes
// in place. `sync` flushes the data and the rename to the disk (worth it for a single document,
// too slow for a directory of frames). Fails with "failed to write {path}: {reason}" or "failed
// to create a temporary file in {directory}: {reason}".
Status replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool sync = true);

// Replaces the content of the regular file `path` (or makes a new one) with `bytes`, so that a
// failure at any point leaves the file as it was: through PendingFile::create_for_save, the
// file's permission bits (and owner, where allowed) kept, its links kept and the file they lead
// to replaced, flushed to the disk. A FIFO, device or socket found there is refused with "No
// such device or address (os error 6)" without being opened, a directory with "Is a directory
// (os error 21)"; other failures give the system's error text alone. `announce` is called with
// each path the save makes or replaces before it does so.
Status write_regular_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                          const std::function<void(const std::string&)>& announce = {});

}  // namespace base
