// The size of this process's address space, as an address-space limit
// (RLIMIT_AS) counts it: tests that limit it to "what is mapped now and a
// margin" start from here.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace ostrel::testing {

inline rlim_t mapped_bytes() {
  unsigned long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace ostrel::testing
