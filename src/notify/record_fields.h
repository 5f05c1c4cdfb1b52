#pragma once
// How the records of the service's notifications are read: a JSON object
// (unknown keys skipped, a missing key or null keeps the default) or an array
// of the values in field order; one value of the wrong type makes the whole
// record unreadable. `name` is the record's name in error texts.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace notify::fields {

inline base::Status read_text(const base::Json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return base::error(base::invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

inline base::Status read_bool(const base::Json& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return base::error(base::invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

inline base::Status read_texts(const base::Json& v, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return base::error(base::invalid_type(v, "a sequence"));
  std::vector<std::string> texts;
  for (const base::Json& e : v) {
    if (!e.is_string()) return base::error(base::invalid_type(e, "a string"));
    texts.push_back(e.get<std::string>());
  }
  out = std::move(texts);
  return {};
}

template <class R>
struct Field {
  const char* key;
  base::Status (*read)(const base::Json&, R&);
};

template <class R, std::size_t N>
base::Result<R> read_record(const base::Json& v, const std::array<Field<R>, N>& fields,
                            const char* name) {
  R record;
  if (v.is_object()) {
    for (const Field<R>& f : fields) {
      auto it = v.find(f.key);
      if (it == v.end()) continue;
      if (auto s = f.read(*it, record); !s) return base::error(s.error());
    }
    return record;
  }
  if (v.is_array()) {
    if (v.size() > N)
      return base::error("invalid length " + std::to_string(v.size()) + ", expected " + name +
                         " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto s = fields[i].read(v[i], record); !s) return base::error(s.error());
    return record;
  }
  return base::error(base::invalid_type(v, name));
}

}  // namespace notify::fields
