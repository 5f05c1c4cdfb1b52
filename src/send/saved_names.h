#pragma once
// The names and identity of a received file: its temporary name while it
// downloads, and the free name it is renamed to without ever replacing an
// existing file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace sending {

inline constexpr const char* PART_SUFFIX = ".vantrel-part";
// Longest announcement id that names a temporary file as it is.
inline constexpr std::size_t MAX_PLAIN_ID_TAG = 64;

// The folder joined with the name when nothing is there, else the first free
// "stem (n).ext". Only "no such file" counts as free.
std::filesystem::path unique_file_path(const std::filesystem::path& folder,
                                       const std::string& name);

// Whether the file name ends in png, jpg, jpeg, gif or webp (any ASCII case).
bool is_image_path(const std::filesystem::path& path);

// The announcement id with everything but [A-Za-z0-9_-] left out.
std::string safe_id(const std::string& id);

// The id in a temporary file's name: the id itself when it holds only
// [A-Za-z0-9_-] and is short, else the start of its safe id, "~" and a hash of
// the whole id, so that two ids never share a temporary file.
std::string id_tag(const std::string& id);

// "." + name + "." + id tag + ".vantrel-part", the name cut to keep it within
// 255 bytes.
std::string temp_file_name(const std::string& name, const std::string& id);

// Whether a file name has the form of a temporary file of a download.
bool is_part_file_name(const std::string& file);

// Moves `from` to the first free name for `name` in `folder`, never replacing
// a file that is there; the final path or the system's error text.
// `before` learns each name just before the rename to it is tried; false from
// it stops there, with nothing renamed.
using BeforeRename = std::function<bool(const std::filesystem::path& to)>;
base::Result<std::filesystem::path> rename_to_free_name(const std::filesystem::path& from,
                                                        const std::filesystem::path& folder,
                                                        const std::string& name,
                                                        const BeforeRename& before = {});

// What tells a regular file apart from any other, even once renamed: its
// device, inode and size; empty when there is no regular file.
std::string file_identity(const std::filesystem::path& path);

}  // namespace sending
