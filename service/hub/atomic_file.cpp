/*
 * Writes the whole text to a neighbour ending in .new, flushes it, and renames it over path, so a
 * failure before the rename leaves the old text in place.
 */
#include "service/hub/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace service {

board::Failure replaceFile(const std::string& directory, const std::string& path, const std::string& text)
{
    // In the same directory as path, so the rename stays on one file system.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {board::Failure::Kind::Io, temporary + ": " + std::strerror(errno)};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    // Taken before close, which can overwrite errno; the message reads it unless the rename is
    // what failed.
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        board::Failure failure{board::Failure::Kind::Io, path + ": " + std::strerror(written ? errno : savedErrno)};
        ::unlink(temporary.c_str());
        return failure;
    }
    // The rename itself lasts only once the directory is on disk.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace service
