#pragma once
// Runs a shell command and answers everything it wrote to standard output
// (empty when it could not be started).

#include <cstdio>
#include <string>

namespace test_support {

inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

}  // namespace test_support
