// Plays a squatter of another user: makes each file named on the command line (mode 0666, one
// page), locks its first byte with an open-file-description lock, prints "held" (or "failed"
// with the path), then keeps the locks until it is killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fd < 0 || fchmod(fd, 0666) != 0 || ftruncate(fd, 4096) != 0 ||
        fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      std::printf("failed %s\n", argv[i]);
      std::fflush(stdout);
      return 1;
    }
  }
  std::puts("held");
  std::fflush(stdout);
  for (;;) pause();
}
