// quorvex-test-sleeper                 sleeps until a signal ends it
// quorvex-test-sleeper exit CODE       exits with CODE
// quorvex-test-sleeper report FILE ... writes its working directory, whether it leads its own session, where
//                                      its standard handles go, which other descriptors it has, then every
//                                      further argument, one per line
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0)
    return std::atoi(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "report") == 0) {
    FILE *out = std::fopen(argv[2], "w");
    if (!out)
      return 100;
    char cwd[4096] = {};
    std::fprintf(out, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    std::fprintf(out, "session-leader=%d\n", getsid(0) == getpid() ? 1 : 0);
    for (int fd = 0; fd < 3; ++fd) {
      char target[4096] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      std::fprintf(out, "fd%d=%s\n", fd, n > 0 ? target : "closed");
    }
    std::fprintf(out, "open-fds=");
    if (DIR *fds = opendir("/proc/self/fd")) {
      while (const dirent *entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != dirfd(fds) && fd != fileno(out))
          std::fprintf(out, "%d ", fd);
      }
      closedir(fds);
    }
    std::fprintf(out, "\n");
    for (int i = 3; i < argc; ++i)
      std::fprintf(out, "arg=%s\n", argv[i]);
    std::fclose(out);
    return 0;
  }
  for (;;)
    pause();
}
