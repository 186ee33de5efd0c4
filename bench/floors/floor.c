/* floor.c: the durable work of delivering small messages, done in plain C
 * with nothing else around it, as the floor that bench/run holds the program
 * against.
 *
 *   floor serial|batched MANIFEST
 *
 * Each line of MANIFEST names a message file and the folders that receive a
 * copy of it, separated by tabs; the message files lie in one post folder.
 * A copy is written under a hidden name ('.' and 8 hexadecimal digits),
 * flushed, and put in place with renameat2(RENAME_NOREPLACE), which never
 * replaces a file; the folder is flushed once the name is in place; the
 * message file is deleted only when every copy of it is durable, and the
 * post folder is flushed after that.
 *
 * serial:  per message, for each copy: create, write, fsync, rename, fsync
 *          the folder; then delete the message file and fsync the post folder.
 * batched: per 8 messages: create and write every copy, fsync them all,
 *          rename them all, fsync each distinct folder once, delete the 8
 *          message files, fsync the post folder once.
 *
 * Exit code 0, or 1 with a message on standard error at the first fault.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define MAX_COPIES 8
#define MAX_FOLDERS 256
#define BATCH 8

struct folder {
  char *path;
  int fd;
  int touched; /* in the current batch */
};

struct message {
  char *source;
  int copies;
  int folder[MAX_COPIES];
};

static struct folder folders[MAX_FOLDERS];
static int folder_count;
static unsigned next_name = 0x10000000u;

static void die(const char *what, const char *path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
  exit(1);
}

static int open_folder(const char *path) {
  for (int i = 0; i < folder_count; ++i)
    if (strcmp(folders[i].path, path) == 0) return i;
  if (folder_count == MAX_FOLDERS) {
    errno = ENOSPC;
    die("too many folders at", path);
  }
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) die("cannot open folder", path);
  folders[folder_count].path = strdup(path);
  folders[folder_count].fd = fd;
  folders[folder_count].touched = 0;
  return folder_count++;
}

static char *dir_of(const char *path) {
  char *copy = strdup(path);
  char *slash = strrchr(copy, '/');
  if (slash == NULL) return strdup(".");
  *slash = '\0';
  return copy;
}

/* Reads the whole message file into a malloc'd buffer. */
static char *read_source(const char *path, size_t *size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open", path);
  struct stat st;
  if (fstat(fd, &st) != 0) die("cannot stat", path);
  char *bytes = malloc((size_t)st.st_size + 1);
  size_t done = 0;
  while (done < (size_t)st.st_size) {
    ssize_t got = read(fd, bytes + done, (size_t)st.st_size - done);
    if (got <= 0) die("cannot read", path);
    done += (size_t)got;
  }
  close(fd);
  *size = done;
  return bytes;
}

struct copy {
  int folder;
  int fd;
  char hidden[24];
  char name[16];
};

static void create_copy(struct copy *c, int folder, const char *bytes, size_t size) {
  c->folder = folder;
  for (;;) {
    snprintf(c->name, sizeof c->name, "%08X", next_name++);
    snprintf(c->hidden, sizeof c->hidden, ".%s", c->name);
    c->fd = openat(folders[folder].fd, c->hidden, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (c->fd >= 0) break;
    if (errno != EEXIST) die("cannot create a copy in", folders[folder].path);
  }
  size_t done = 0;
  while (done < size) {
    ssize_t put = write(c->fd, bytes + done, size - done);
    if (put <= 0) die("cannot write a copy in", folders[folder].path);
    done += (size_t)put;
  }
}

static void sync_copy(struct copy *c) {
  if (fsync(c->fd) != 0) die("cannot fsync a copy in", folders[c->folder].path);
}

static void place_copy(struct copy *c) {
  int dir = folders[c->folder].fd;
  while (renameat2(dir, c->hidden, dir, c->name, RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) die("cannot rename a copy in", folders[c->folder].path);
    snprintf(c->name, sizeof c->name, "%08X", next_name++);
  }
  close(c->fd);
}

static void sync_folder(int folder) {
  if (fsync(folders[folder].fd) != 0) die("cannot fsync", folders[folder].path);
}

static void remove_source(const char *source) {
  if (unlink(source) != 0) die("cannot delete", source);
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "serial") != 0 && strcmp(argv[1], "batched") != 0)) {
    fprintf(stderr, "usage: floor serial|batched MANIFEST\n");
    return 2;
  }
  int batched = strcmp(argv[1], "batched") == 0;
  FILE *manifest = fopen(argv[2], "r");
  if (manifest == NULL) die("cannot open", argv[2]);

  size_t capacity = 1024, count = 0;
  struct message *messages = malloc(capacity * sizeof *messages);
  char line[8192];
  while (fgets(line, sizeof line, manifest) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '\0') continue;
    if (count == capacity) messages = realloc(messages, (capacity *= 2) * sizeof *messages);
    struct message *m = &messages[count++];
    char *field = strtok(line, "\t");
    m->source = strdup(field);
    m->copies = 0;
    while ((field = strtok(NULL, "\t")) != NULL && m->copies < MAX_COPIES)
      m->folder[m->copies++] = open_folder(field);
  }
  fclose(manifest);
  if (count == 0) return 0;
  char *post_path = dir_of(messages[0].source);
  int post = open_folder(post_path);

  struct copy copies[BATCH * MAX_COPIES];
  for (size_t first = 0; first < count; first += batched ? BATCH : 1) {
    size_t last = first + (batched ? BATCH : 1);
    if (last > count) last = count;
    if (!batched) {
      struct message *m = &messages[first];
      size_t size;
      char *bytes = read_source(m->source, &size);
      for (int k = 0; k < m->copies; ++k) {
        create_copy(&copies[0], m->folder[k], bytes, size);
        sync_copy(&copies[0]);
        place_copy(&copies[0]);
        sync_folder(m->folder[k]);
      }
      free(bytes);
      remove_source(m->source);
      sync_folder(post);
      continue;
    }
    int made = 0;
    for (size_t i = first; i < last; ++i) {
      size_t size;
      char *bytes = read_source(messages[i].source, &size);
      for (int k = 0; k < messages[i].copies; ++k)
        create_copy(&copies[made++], messages[i].folder[k], bytes, size);
      free(bytes);
    }
    for (int c = 0; c < made; ++c) sync_copy(&copies[c]);
    for (int c = 0; c < made; ++c) {
      place_copy(&copies[c]);
      folders[copies[c].folder].touched = 1;
    }
    for (int f = 0; f < folder_count; ++f) {
      if (!folders[f].touched) continue;
      sync_folder(f);
      folders[f].touched = 0;
    }
    for (size_t i = first; i < last; ++i) remove_source(messages[i].source);
    sync_folder(post);
  }
  return 0;
}
