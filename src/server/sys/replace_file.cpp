/*
 * Creates a pending file for the path, writes all the bytes to it and only then commits it.
 */
#include "server/sys/replace_file.h"

#include "base/pending_file.h"

namespace server::sys {

base::Status replace_file(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool sync) {
    VL_TRY(base::PendingFile file, base::PendingFile::create(path, /*in_place_fallback=*/true));
    VL_CHECK(file.write(bytes));
    return file.commit(sync);
}

}  // namespace server::sys
