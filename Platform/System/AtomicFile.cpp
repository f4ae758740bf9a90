#include "System/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "System/ScopeGuard.h"

namespace System {

namespace {

// A name for the new file that nobody can know beforehand.
std::string TemporaryName(const std::string &targetName, const std::string &fileName, std::string_view what) {
  static constexpr char Hex[] = "0123456789abcdef";
  unsigned char random[8];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    throw EFileWriteError("Cannot write " + std::string(what) + " '" + fileName +
                          "': no random name: " + std::strerror(errno));
  std::string name = "." + targetName + ".";
  for (const unsigned char byte : random) {
    name += Hex[byte >> 4];
    name += Hex[byte & 15];
  }
  return name + ".tmp";
}

} // namespace

// Writes a new file beside the old one and renames it over, so a reader or a crash sees the old or the new file.
// The new file is created under a random name, exclusively and without following a link, in the directory opened
// once, so nothing planted there under any name is written through. It gets the old file's permission bits, or,
// when there was none, what the kernel gives a new file here (0666 less the umask, or the directory's default ACL).
void WriteFileAtomically(const std::string &fileName, std::string_view text, std::string_view what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(fileName);
  if (fs::is_symlink(target, ec)) {
    const fs::path resolved = fs::canonical(target, ec);
    if (!ec)
      target = resolved;
  }
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (!fs::is_directory(directory, ec))
    throw EFileWriteError("Cannot write " + std::string(what) + " '" + fileName + "': the directory '" +
                          directory.string() + "' does not exist");
  const auto fail = [&](int error) {
    return EFileWriteError("Cannot write " + std::string(what) + " '" + fileName + "': " + std::strerror(error));
  };
  const std::string targetName = target.filename().string();
  const int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0)
    throw fail(errno);
  const TScopeGuard closeDirectory([directoryFd] { close(directoryFd); });

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = TemporaryName(targetName, fileName, what);
    fd = openat(directoryFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 100))
      throw fail(errno);
  }
  TScopeGuard removeTemporary([&] { unlinkat(directoryFd, temporary.c_str(), 0); });
  {
    const TScopeGuard closeFile([fd] { close(fd); });
    struct stat old {};
    if (fstatat(directoryFd, targetName.c_str(), &old, 0) == 0 && S_ISREG(old.st_mode) &&
        fchmod(fd, old.st_mode & 07777) != 0)
      throw fail(errno);
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t n = write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno != EINTR)
        throw fail(errno);
      written += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // On disk before the rename makes it the file: a crash leaves the old file or the whole new one.
    if (fsync(fd) != 0)
      throw fail(errno);
  }
  if (renameat(directoryFd, temporary.c_str(), directoryFd, targetName.c_str()) != 0)
    throw fail(errno);
  removeTemporary.Dismiss();
}

} // namespace System
