#pragma once
// The argv and envp that exec and posix_spawn take: pointers into strings that
// must outlive them, ended by a null.

#include <string>
#include <vector>

namespace base {

inline std::vector<char*> c_string_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace base
