#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <share.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "io/platform.hpp"

namespace quorvel::test {

int anonymous_file(const char* name) {
#ifdef _WIN32
  // Deleted by the system when closed (_O_TEMPORARY); binary, as the program's files are.
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     (std::string(name) + "." + std::to_string(::_getpid()) + "." +
                                      std::to_string(reinterpret_cast<std::uintptr_t>(&path)));
  return ::_open(path.string().c_str(),
                 _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
#elif QUORVEL_LINUX_CALLS
  return memfd_create(name, MFD_CLOEXEC);
#else
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name + ".XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) return -1;
  unlink(path.c_str());
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    close(fd);
    return -1;
  }
  return fd;
#endif
}

int named_temporary_file(const char* name, std::string& path) {
  path = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
#ifdef _WIN32
  if (::_mktemp_s(path.data(), path.size() + 1) != 0) return -1;
  int fd = -1;
  return ::_sopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE) == 0
             ? fd
             : -1;
#else
  return mkstemp(path.data());
#endif
}

std::string read_file(const std::filesystem::path& path) {
  // In large reads: the outputs of the larger runs are tens of megabytes.
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buf[1 << 16];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

std::string read_descriptor(int fd) {
  std::string text;
  char buf[1 << 16];
#ifdef _WIN32
  // No pread: the offset is moved to the start, and put back.
  const __int64 was = ::_lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || ::_lseeki64(fd, 0, SEEK_SET) != 0) return text;
  for (int n; (n = ::_read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::_lseeki64(fd, was, SEEK_SET);
  return text;
#else
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n <= 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
#endif
}

std::string read_to_end(int fd) {
  std::string text;
  char buf[1 << 16];
#ifdef _WIN32
  for (int n; (n = ::_read(fd, buf, sizeof buf)) != 0;) {
#else
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
#endif
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  return text;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::uintmax_t space_beyond_end(const std::filesystem::path& path) {
#ifdef _WIN32
  // No space is ever reserved there, and no count of blocks shows it.
  static_cast<void>(path);
  return 0;
#else
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  const auto held = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  return held > size ? held - size : 0;
#endif
}

}  // namespace quorvel::test
