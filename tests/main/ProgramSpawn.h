// Starting the built program (or another) from a test, its output in a file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaron::test {

// Starts iProgram with iArguments and the environment iEnvironment (one
// "NAME=value" each), its standard output and error written to iOutputFile;
// its process ID, -1 where it could not be started.
inline pid_t SpawnWithOutput(const std::string& iProgram, const std::vector<std::string>& iArguments,
                             std::vector<std::string> iEnvironment, const std::filesystem::path& iOutputFile) {
  std::vector<char*> envp, argv;
  for (auto& e : iEnvironment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{iProgram};
  args.insert(args.end(), iArguments.begin(), iArguments.end());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, iOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, iProgram.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

}  // namespace tessaron::test
