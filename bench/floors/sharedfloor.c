/* sharedfloor.c: the file work of sealing small messages on a shared tree,
 * done in plain C with nothing else around it, from several threads on
 * several hosts' mounts at once: the floor that scripts/cluster-test --bench
 * holds the program's rate against.
 *
 *   sharedfloor THREADS MAILROOT [MAILROOT ...]
 *
 * Each MAILROOT is one host's mount of the same mail tree (its NOB/MAIL
 * folder: PEV/ with the message files, USERS/JONES, USERS/LEE, USERS/ADMIN
 * and OUT). PEV is listed once; the THREADS writer threads are spread
 * evenly over the MAILROOTs, each with folder descriptors of its own for the
 * whole run, and take whole batches of 32 messages from one shared counter,
 * so no two threads touch the same message. Per message, each call relative
 * to a folder descriptor:
 *
 *   claim:   open the message file, an OFD write lock over bytes
 *            0..4294967294, fdatasync, statx(AT_STATX_FORCE_SYNC) for its
 *            link count (a message unlinked under us is a fault), read it;
 *   journal: create ".NAME.journal" (O_EXCL), lock it, write its first
 *            record;
 *   copies:  for each of the 4 recipient folders create ".XXXXXXXX"
 *            (O_EXCL), lock it, fstatfs (the free-space check), write the
 *            copy (the message with a Send-to line; behind a 128-byte
 *            control record in OUT), append a record to the journal.
 *
 * Per batch, the durable part: fdatasync every copy and journal; link each
 * copy to its name and unlink the hidden one (GlusterFS's FUSE client
 * refuses renameat2 RENAME_NOREPLACE); fsync each copy folder once; unlink
 * the message files and journals; fsync the post folder once; close all.
 * That part runs on a companion thread of each writer, as in the program,
 * while the writer claims and writes its next batch: on GlusterFS that was
 * faster than doing it inline at 2 and 4 threads (90 against 67 msg/s, 110
 * to 130 against 99) and the same at the best count (about 130 msg/s).
 *
 * Copy names are unique across threads and hosts: the thread's number in
 * the top two hex digits, a counter of its own below.
 *
 * Prints "sharedfloor: T threads: N messages in S s: R msg/s".
 * Exit code 0; 1 with a message on standard error at the first fault;
 * 2 wrong usage.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#define BATCH 32
#define COPIES 4
#define MAX_THREADS 256
#define MAX_ROOTS 16
#define NAME_SIZE 64
#define TEXT_SIZE 4096
#define CONTROL_RECORD 128
#define FIRST_RECORD 209
#define COPY_RECORD 125
#define COPY_SIZE 300

static const char* const recipient_folders[COPIES] = {"USERS/JONES", "USERS/LEE", "USERS/ADMIN",
                                                      "OUT"};
static const char* const recipients[COPIES] = {"JONES", "LEE", "ADMIN", "KIM @ FARHOST"};

static void die(const char* format, ...) {
  int saved = errno;
  va_list args;
  va_start(args, format);
  fprintf(stderr, "sharedfloor: ");
  vfprintf(stderr, format, args);
  va_end(args);
  fprintf(stderr, ": %s\n", strerror(saved));
  exit(1);
}

/* The one place a name or a text is put into a fixed buffer: its length. */
static size_t put_text_v(char* out, size_t size, const char* format, va_list args) {
  int wrote = vsnprintf(out, size, format, args);
  if (wrote < 0 || (size_t)wrote >= size) {
    errno = ENAMETOOLONG;
    die("text too long for its buffer (%s)", format);
  }
  return (size_t)wrote;
}

static void put_text(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  put_text_v(out, size, format, args);
  va_end(args);
}

static void put_all(int fd, const char* bytes, size_t size, off_t at, const char* what) {
  while (size > 0) {
    ssize_t put = pwrite(fd, bytes, size, at);
    if (put <= 0) die("cannot write %s", what);
    bytes += put;
    size -= (size_t)put;
    at += put;
  }
}

/* A journal record: the text, padded with spaces to `size` bytes, the last
 * one a newline, written at `at`. */
static void put_record(int fd, off_t at, size_t size, const char* format, ...) {
  char record[FIRST_RECORD > COPY_RECORD ? FIRST_RECORD : COPY_RECORD];
  if (size > sizeof record) {
    errno = EFBIG;
    die("a journal record of %zu bytes", size);
  }
  va_list args;
  va_start(args, format);
  size_t wrote = put_text_v(record, size, format, args);
  va_end(args);
  memset(record + wrote, ' ', size - wrote);
  record[size - 1] = '\n';
  put_all(fd, record, size, at, "a journal record");
}

static void lock_whole(int fd, const char* what) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 4294967295LL;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) die("cannot lock %s", what);
}

static int open_folder(const char* root, const char* sub) {
  char path[4096];
  put_text(path, sizeof path, "%s/%s", root, sub);
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("cannot open folder %s", path);
  return fd;
}

/* One message in flight: its file, its journal and its copies, open. */
struct pending {
  const char* name;
  int message;
  int journal;
  int copy[COPIES];
  char hidden[COPIES][NAME_SIZE];
};

struct worker {
  pthread_t thread;
  unsigned number;
  const char* root;
  int post;
  int folder[COPIES];
  unsigned next_copy;
  /* Two batches: the writer fills one while the companion makes the other
   * durable. `busy` is set while the companion holds `handed`. */
  struct pending batch[2][BATCH];
  pthread_t companion;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  struct pending* handed;
  size_t handed_count;
  int busy;
  int done;
};

static char** names;
static size_t name_count;
static atomic_size_t next_batch;

static void claim(struct worker* w, struct pending* p, char* text, size_t* size) {
  p->message = openat(w->post, p->name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (p->message < 0) die("cannot open message %s/PEV/%s", w->root, p->name);
  lock_whole(p->message, p->name);
  if (fdatasync(p->message) != 0) die("cannot fdatasync message %s", p->name);
  struct statx st;
  if (statx(p->message, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_NLINK, &st) != 0)
    die("cannot statx message %s", p->name);
  if (st.stx_nlink == 0) {
    errno = ENOENT;
    die("message %s unlinked under a claim", p->name);
  }
  ssize_t got = pread(p->message, text, TEXT_SIZE, 0);
  if (got < 0) die("cannot read message %s", p->name);
  *size = (size_t)got;
}

static void open_journal(struct worker* w, struct pending* p) {
  char journal[NAME_SIZE];
  put_text(journal, sizeof journal, ".%s.journal", p->name);
  p->journal = openat(w->post, journal, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (p->journal < 0) die("cannot create journal %s", journal);
  lock_whole(p->journal, journal);
  put_record(p->journal, 0, FIRST_RECORD, "claim %s by floor thread %u; %d copies", p->name,
             w->number, COPIES);
}

/* The copy as the program's readers expect it: a mark line, the header with
 * the Send-to line first, padded to the program's size, then the body. */
static size_t copy_text(char* out, size_t size, int k, const char* text, size_t text_size) {
  const char* header = memchr(text, '\n', text_size);
  header = header != NULL ? header + 1 : text + text_size; /* past the "PEV-64" line */
  size_t rest = (size_t)(text + text_size - header);
  size_t at = 0;
  if (k == COPIES - 1) { /* OUT: the queue control record */
    memset(out, ' ', CONTROL_RECORD);
    out[CONTROL_RECORD - 1] = '\n';
    at = CONTROL_RECORD;
  }
  char line[NAME_SIZE * 2];
  put_text(line, sizeof line, "\x03\nSend-to: %s\n", recipients[k]);
  size_t used = strlen(line) + strlen("Comment: \n") + rest;
  size_t pad = used < COPY_SIZE ? COPY_SIZE - used : 0;
  if (at + used + pad > size) {
    errno = EFBIG;
    die("message too big for a copy");
  }
  memcpy(out + at, line, strlen(line));
  at += strlen(line);
  memcpy(out + at, "Comment: ", 9);
  at += 9;
  memset(out + at, '.', pad);
  at += pad;
  out[at++] = '\n';
  memcpy(out + at, header, rest);
  return at + rest;
}

static void write_copy(struct worker* w, struct pending* p, int k, const char* text,
                       size_t text_size) {
  char* hidden = p->hidden[k];
  put_text(hidden, NAME_SIZE, ".%02X%06X", w->number, w->next_copy++ & 0xFFFFFFu);
  p->copy[k] =
      openat(w->folder[k], hidden, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (p->copy[k] < 0) die("cannot create copy %s/%s/%s", w->root, recipient_folders[k], hidden);
  lock_whole(p->copy[k], hidden);
  struct statfs space;
  if (fstatfs(p->copy[k], &space) != 0) die("cannot fstatfs copy %s", hidden);
  char copy[TEXT_SIZE + CONTROL_RECORD + COPY_SIZE];
  size_t size = copy_text(copy, sizeof copy, k, text, text_size);
  put_all(p->copy[k], copy, size, 0, hidden);
  put_record(p->journal, FIRST_RECORD + (off_t)k * COPY_RECORD, COPY_RECORD,
             "copy %d to %s as %s/%s", k, recipients[k], recipient_folders[k], hidden + 1);
}

static void make_durable(struct worker* w, struct pending* batch, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < COPIES; ++k)
      if (fdatasync(batch[i].copy[k]) != 0) die("cannot fdatasync copy %s", batch[i].hidden[k]);
    if (fdatasync(batch[i].journal) != 0) die("cannot fdatasync journal of %s", batch[i].name);
  }
  for (size_t i = 0; i < count; ++i)
    for (int k = 0; k < COPIES; ++k) {
      const char* hidden = batch[i].hidden[k];
      if (linkat(w->folder[k], hidden, w->folder[k], hidden + 1, 0) != 0)
        die("cannot link copy %s/%s", recipient_folders[k], hidden + 1);
      if (unlinkat(w->folder[k], hidden, 0) != 0)
        die("cannot unlink copy %s/%s", recipient_folders[k], hidden);
    }
  for (int k = 0; k < COPIES; ++k)
    if (fsync(w->folder[k]) != 0) die("cannot fsync folder %s", recipient_folders[k]);
  for (size_t i = 0; i < count; ++i)
    if (unlinkat(w->post, batch[i].name, 0) != 0) die("cannot unlink message %s", batch[i].name);
  for (size_t i = 0; i < count; ++i) {
    char journal[NAME_SIZE];
    put_text(journal, sizeof journal, ".%s.journal", batch[i].name);
    if (unlinkat(w->post, journal, 0) != 0) die("cannot unlink journal %s", journal);
  }
  if (fsync(w->post) != 0) die("cannot fsync the post folder of %s", w->root);
  for (size_t i = 0; i < count; ++i) {
    for (int k = 0; k < COPIES; ++k) close(batch[i].copy[k]);
    close(batch[i].journal);
    close(batch[i].message);
  }
}

static void* companion(void* arg) {
  struct worker* w = arg;
  pthread_mutex_lock(&w->mutex);
  for (;;) {
    while (!w->busy && !w->done) pthread_cond_wait(&w->changed, &w->mutex);
    if (!w->busy) break;
    pthread_mutex_unlock(&w->mutex);
    make_durable(w, w->handed, w->handed_count);
    pthread_mutex_lock(&w->mutex);
    w->busy = 0;
    pthread_cond_broadcast(&w->changed);
  }
  pthread_mutex_unlock(&w->mutex);
  return NULL;
}

/* Waits until the companion has made its batch durable; then hands it
 * `batch` (or, with none, tells it to end). */
static void hand_over(struct worker* w, struct pending* batch, size_t count) {
  pthread_mutex_lock(&w->mutex);
  while (w->busy) pthread_cond_wait(&w->changed, &w->mutex);
  if (batch != NULL) {
    w->handed = batch;
    w->handed_count = count;
    w->busy = 1;
  } else {
    w->done = 1;
  }
  pthread_cond_broadcast(&w->changed);
  pthread_mutex_unlock(&w->mutex);
}

static void* work(void* arg) {
  struct worker* w = arg;
  char text[TEXT_SIZE];
  for (int filling = 0;; filling ^= 1) {
    size_t first = atomic_fetch_add(&next_batch, 1) * BATCH;
    if (first >= name_count) break;
    size_t count = name_count - first < BATCH ? name_count - first : BATCH;
    struct pending* batch = w->batch[filling];
    for (size_t i = 0; i < count; ++i) {
      struct pending* p = &batch[i];
      p->name = names[first + i];
      size_t size;
      claim(w, p, text, &size);
      open_journal(w, p);
      for (int k = 0; k < COPIES; ++k) write_copy(w, p, k, text, size);
    }
    hand_over(w, batch, count);
  }
  hand_over(w, NULL, 0);
  return NULL;
}

static void list_post(const char* root) {
  char path[4096];
  put_text(path, sizeof path, "%s/PEV", root);
  DIR* dir = opendir(path);
  if (dir == NULL) die("cannot open folder %s", path);
  size_t capacity = 1024;
  names = malloc(capacity * sizeof *names);
  if (names == NULL) die("out of memory");
  errno = 0;
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.' || entry->d_type == DT_DIR) continue;
    if (strlen(entry->d_name) >= NAME_SIZE - 10) {
      errno = ENAMETOOLONG;
      die("message name %s", entry->d_name);
    }
    if (name_count == capacity) {
      names = realloc(names, (capacity *= 2) * sizeof *names);
      if (names == NULL) die("out of memory");
    }
    names[name_count] = strdup(entry->d_name);
    if (names[name_count++] == NULL) die("out of memory");
  }
  if (errno != 0) die("cannot list %s", path);
  closedir(dir);
}

/* Every writer holds up to 6 descriptors per message of its two batches:
 * the soft limit is raised towards that; past the hard one, the open that
 * finds no descriptor is the fault. */
static void allow_descriptors(unsigned threads) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) die("cannot read the descriptor limit");
  rlim_t need = (rlim_t)threads * 2 * (BATCH * (2 + COPIES) + 2 + COPIES) + 64;
  if (limit.rlim_cur >= need) return;
  limit.rlim_cur = limit.rlim_max < need ? limit.rlim_max : need;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) die("cannot raise the descriptor limit");
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  char* end = NULL;
  unsigned long threads = argc >= 3 ? strtoul(argv[1], &end, 10) : 0;
  if (argc < 3 || *end != '\0' || threads < 1 || threads > MAX_THREADS || argc - 2 > MAX_ROOTS) {
    fprintf(stderr,
            "usage: sharedfloor THREADS MAILROOT [MAILROOT ...] (1 to %d "
            "threads, up "
            "to %d roots)\n",
            MAX_THREADS, MAX_ROOTS);
    return 2;
  }
  int roots = argc - 2;
  allow_descriptors((unsigned)threads);
  struct worker* workers = calloc(threads, sizeof *workers);
  if (workers == NULL) die("out of memory");

  double began = now();
  list_post(argv[2]);
  for (unsigned t = 0; t < threads; ++t) {
    struct worker* w = &workers[t];
    w->number = t;
    w->root = argv[2 + t % (unsigned)roots];
    w->post = open_folder(w->root, "PEV");
    for (int k = 0; k < COPIES; ++k) w->folder[k] = open_folder(w->root, recipient_folders[k]);
    pthread_mutex_init(&w->mutex, NULL);
    pthread_cond_init(&w->changed, NULL);
  }
  for (unsigned t = 0; t < threads; ++t) {
    errno = pthread_create(&workers[t].companion, NULL, companion, &workers[t]);
    if (errno != 0) die("cannot start companion thread %u", t);
    errno = pthread_create(&workers[t].thread, NULL, work, &workers[t]);
    if (errno != 0) die("cannot start thread %u", t);
  }
  for (unsigned t = 0; t < threads; ++t) {
    errno = pthread_join(workers[t].thread, NULL);
    if (errno == 0) errno = pthread_join(workers[t].companion, NULL);
    if (errno != 0) die("cannot join thread %u", t);
  }
  double seconds = now() - began;
  for (unsigned t = 0; t < threads; ++t) {
    close(workers[t].post);
    for (int k = 0; k < COPIES; ++k) close(workers[t].folder[k]);
  }
  free(workers);
  for (size_t i = 0; i < name_count; ++i) free(names[i]);
  free(names);
  printf("sharedfloor: %lu threads: %zu messages in %.2f s: %.1f msg/s\n", threads, name_count,
         seconds, seconds > 0 ? (double)name_count / seconds : 0.0);
  return 0;
}
