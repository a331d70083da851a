/* The floor of a run: start `sh -c LINE` the way k8s-deploy starts kubectl,
 * wait for it and exit with its status, doing nothing else. Built static,
 * like the release binary, so the two start alike. */
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor 'command line'\n");
    return 2;
  }
  char* args[] = {"sh", "-c", argv[1], NULL};
  pid_t pid;
  int err = posix_spawnp(&pid, "sh", NULL, NULL, args, environ);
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
