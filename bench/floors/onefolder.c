/* onefolder.c: many copies of one small file made in one folder, the way the
 * program puts remote copies into its outbound queue, with nothing else
 * around it: the floor that bench/run holds the program's growth against.
 *
 *   onefolder FOLDER COUNT SOURCE
 *
 * Makes COUNT files in FOLDER, each holding the bytes of SOURCE (one of the
 * program's own copies: its queue control record, header and body). Each
 * file gets a name of 8 random decimal digits: the name is looked up, the
 * file is created under the hidden name ('.' and the digits) with O_EXCL and
 * written; per group of 16 files the data of all 16 is flushed in one batch
 * of io_uring (the kernel's workers flush them side by side), then each is
 * put under its name with renameat2(RENAME_NOREPLACE) and closed; the
 * folder is flushed once, after the last file. A name that is taken, at the
 * look-up, the create or the rename, is drawn again.
 *
 * Exit code 0, or 1 with a message on standard error at the first fault.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#define GROUP 16

struct copy {
  int fd;
  char name[12];
  char hidden[16];
};

static const char *folder_path;

static void die(const char *what) {
  fprintf(stderr, "onefolder: %s in %s: %s\n", what, folder_path, strerror(errno));
  exit(1);
}

/* Random 32-bit values from the kernel, a block at a time. */
static unsigned random_value(void) {
  static unsigned pool[64];
  static size_t left = 0;
  if (left == 0) {
    if (getrandom(pool, sizeof pool, 0) != (ssize_t)sizeof pool) die("getrandom failed");
    left = sizeof pool / sizeof pool[0];
  }
  return pool[--left];
}

static void draw_name(struct copy *c) {
  snprintf(c->name, sizeof c->name, "%08u", random_value() % 100000000u);
  snprintf(c->hidden, sizeof c->hidden, ".%s", c->name);
}

static void create_copy(int dir, struct copy *c, const char *bytes, size_t size) {
  for (;;) {
    draw_name(c);
    struct stat st;
    if (fstatat(dir, c->name, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    c->fd = openat(dir, c->hidden, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (c->fd >= 0) break;
    if (errno != EEXIST) die("cannot create a copy");
  }
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(c->fd, bytes + done, size - done);
    if (put <= 0) die("cannot write a copy");
    done += (size_t)put;
  }
}

/* Flushes the data of every copy of the group in one batch. */
static void flush_group(struct io_uring *ring, struct copy *group, int count) {
  for (int i = 0; i < count; ++i) {
    struct io_uring_sqe *sqe = io_uring_get_sqe(ring);
    if (sqe == NULL) {
      errno = EBUSY;
      die("no room in the ring");
    }
    io_uring_prep_fsync(sqe, group[i].fd, 0);
    io_uring_sqe_set_data64(sqe, (unsigned long long)i);
  }
  int sent = io_uring_submit_and_wait(ring, (unsigned)count);
  if (sent < 0) {
    errno = -sent;
    die("io_uring_submit_and_wait failed");
  }
  for (int i = 0; i < count; ++i) {
    struct io_uring_cqe *cqe = NULL;
    int waited = io_uring_wait_cqe(ring, &cqe);
    if (waited < 0) {
      errno = -waited;
      die("io_uring_wait_cqe failed");
    }
    int result = cqe->res;
    io_uring_cqe_seen(ring, cqe);
    if (result < 0) {
      errno = -result;
      die("cannot fsync a copy");
    }
  }
}

static void place_copy(int dir, struct copy *c) {
  while (renameat2(dir, c->hidden, dir, c->name, RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) die("cannot rename a copy");
    snprintf(c->name, sizeof c->name, "%08u", random_value() % 100000000u);
  }
  close(c->fd);
}

/* Reads the whole source file into a malloc'd buffer. */
static char *read_source(const char *path, size_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "onefolder: cannot open %s: %s\n", path, strerror(errno));
    exit(1);
  }
  char *bytes = malloc((size_t)st.st_size + 1);
  size_t done = 0;
  while (bytes != NULL && done < (size_t)st.st_size) {
    ssize_t got = read(fd, bytes + done, (size_t)st.st_size - done);
    if (got <= 0) {
      fprintf(stderr, "onefolder: cannot read %s\n", path);
      exit(1);
    }
    done += (size_t)got;
  }
  close(fd);
  *size = done;
  return bytes;
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: onefolder FOLDER COUNT SOURCE\n");
    return 2;
  }
  folder_path = argv[1];
  long count = strtol(argv[2], NULL, 10);
  size_t size = 0;
  char *bytes = read_source(argv[3], &size);
  if (bytes == NULL || count < 0) {
    fprintf(stderr, "onefolder: bad arguments\n");
    return 2;
  }
  int dir = open(folder_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) die("cannot open the folder");
  struct io_uring ring;
  int made = io_uring_queue_init(GROUP, &ring, 0);
  if (made < 0) {
    errno = -made;
    die("io_uring_queue_init failed");
  }
  struct copy group[GROUP];
  for (long first = 0; first < count; first += GROUP) {
    int n = count - first < GROUP ? (int)(count - first) : GROUP;
    for (int i = 0; i < n; ++i) create_copy(dir, &group[i], bytes, size);
    flush_group(&ring, group, n);
    for (int i = 0; i < n; ++i) place_copy(dir, &group[i]);
  }
  if (fsync(dir) != 0) die("cannot fsync the folder");
  io_uring_queue_exit(&ring);
  close(dir);
  free(bytes);
  return 0;
}
