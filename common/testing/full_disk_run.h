#pragma once

// A real full disk for tests: a 64 KiB tmpfs, mounted over a folder in a private mount namespace
// of a forked child and filled to its last block. The mount exists only inside the child, so the
// checks run there too; the child reports what went wrong through a pipe.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace kartilo::common::testing {

struct FullDiskOutcome {
  bool refused = false;  // no private mount namespace here (needs root): skip the test
  std::string failure;   // empty when every check in the child passed
};

// Mounts the tmpfs over `mountPoint` (an existing folder), calls `prepare` to put the files of
// the case on it, fills what is left and calls `check`, which returns an empty text when the
// case behaved and otherwise what it did wrong. Exceptions escaping either count as failures.
// `size` is the tmpfs's (mount's "size=" option); with `leftFree` bytes given back after the
// filling, the disk runs full part way through what `check` does.
inline FullDiskOutcome runOnFullDisk(const std::filesystem::path& mountPoint,
                                     const std::function<void()>& prepare,
                                     const std::function<std::string()>& check,
                                     const std::string& size = "64k",
                                     std::uintmax_t leftFree = 0) {
  int channel[2];
  if (::pipe(channel) != 0) return {false, "no pipe"};
  const pid_t child = ::fork();
  if (child < 0) return {false, "no fork"};
  if (child == 0) {
    ::close(channel[0]);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
      ::_exit(77);
    }
    std::string failure;
    try {
      prepare();
      {
        std::ofstream filler(mountPoint / ".filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
      }
      // The last partial block too, so that even a one-byte write fails.
      for (int descriptor = ::open((mountPoint / ".filler").c_str(), O_WRONLY | O_APPEND);
           descriptor >= 0;) {
        if (::write(descriptor, "x", 1) != 1) {
          ::close(descriptor);
          break;
        }
      }
      if (leftFree > 0) {
        const std::filesystem::path filler = mountPoint / ".filler";
        const std::uintmax_t filled = std::filesystem::file_size(filler);
        std::filesystem::resize_file(filler, filled > leftFree ? filled - leftFree : 0);
      }
      failure = check();
    } catch (const std::exception& error) {
      failure = std::string("exception: ") + error.what();
    }
    const ssize_t ignored = ::write(channel[1], failure.data(), failure.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string failure;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    failure.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return {true, {}};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "the child crashed"};
  return {false, failure};
}

// A whole program run inside the child of runOnFullDisk: status and everything it printed.
struct ChildProgramRun {
  int status = -1;  // -1 when it did not end normally
  std::string output;
};

inline ChildProgramRun runChildProgram(const std::vector<std::string>& command,
                                       const std::filesystem::path& workingDirectory) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 2);
  posix_spawn_file_actions_addclose(&actions, channel[0]);
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(workingDirectory);
  std::vector<char*> arguments;
  for (const std::string& argument : command)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t program = 0;
  const int spawned =
      ::posix_spawn(&program, arguments[0], &actions, nullptr, arguments.data(), environ);
  std::filesystem::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  ChildProgramRun run;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  if (spawned != 0) return run;
  int status = 0;
  ::waitpid(program, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

}  // namespace kartilo::common::testing
