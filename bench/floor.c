/* The floors k8s-deploy is measured against: the least work a program has
 * to do for the same outcome, done plainly and with nothing else.
 *
 *   floor [-u] [-c SOURCE TARGET] [-m MANIFEST] [LINE]
 *
 * -u  puts the buffer 16 bytes past a page boundary, where a plain
 *     malloc'd one starts, to show what alignment is worth;
 * -c  writes SOURCE's bytes to TARGET as a fresh 0600 file renamed into
 *     place (the kubeconfig: no reader sees a partial one; not synced,
 *     since every run writes it anew);
 * -m  copies MANIFEST durably: reads it, writes a new file beside it,
 *     fsyncs that, renames it over MANIFEST (old or new, never cut short);
 * LINE starts `sh -c LINE` the way k8s-deploy starts kubectl, waits for it
 *     and exits with its status.
 *
 * The buffer is page-aligned and small enough to stay in cache, so the
 * kernel's copies in and out run at their best; built static, like the
 * release binary, so the two start alike. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { kChunk = 256 << 10 };
static _Alignas(4096) char page[kChunk + 4096];
static char* buf = page;

static int fail(const char* what, const char* path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
  return 2;
}

/* Copies SOURCE into a new file beside TARGET with MODE, syncs it when
 * DURABLE, and renames it over TARGET. */
static int replace(const char* source, const char* target, mode_t mode, int durable) {
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.floor-new", target);
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail("open", source);
  int out = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) return fail("open", temp);
  for (;;) {
    ssize_t n = read(in, buf, kChunk);
    if (n < 0) return fail("read", source);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w < 0) return fail("write", temp);
      done += w;
    }
  }
  if (durable && fsync(out) != 0) return fail("fsync", temp);
  if (close(out) != 0) return fail("close", temp);
  close(in);
  if (rename(temp, target) != 0) return fail("rename", temp);
  return 0;
}

int main(int argc, char** argv) {
  int i = 1, err;
  if (i < argc && strcmp(argv[i], "-u") == 0) {
    buf = page + 16;
    i++;
  }
  if (i + 2 < argc && strcmp(argv[i], "-c") == 0) {
    if ((err = replace(argv[i + 1], argv[i + 2], 0600, 0)) != 0) return err;
    i += 3;
  }
  if (i + 1 < argc && strcmp(argv[i], "-m") == 0) {
    struct stat st;
    if (stat(argv[i + 1], &st) != 0) return fail("stat", argv[i + 1]);
    if ((err = replace(argv[i + 1], argv[i + 1], st.st_mode & 07777, 1)) != 0) return err;
    i += 2;
  }
  if (i == argc) return 0;
  if (i + 1 != argc) {
    fprintf(stderr, "usage: floor [-u] [-c SOURCE TARGET] [-m MANIFEST] [LINE]\n");
    return 2;
  }
  char* args[] = {"sh", "-c", argv[i], NULL};
  pid_t pid;
  err = posix_spawnp(&pid, "sh", NULL, NULL, args, environ);
  if (err != 0) {
    fprintf(stderr, "floor: spawn sh: %s\n", strerror(err));
    return 2;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
