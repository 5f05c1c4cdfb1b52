# Writes OUTPUT, a C++ table of the icon files under SOURCE (paths relative to
# it, bytes as they are). Run by the build when an icon changes.
file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*)
list(SORT files)
set(arrays "")
set(rows "")
set(n 0)
foreach(file IN LISTS files)
  file(READ ${SOURCE}/${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char icon_${n}[] = {${bytes}};\n")
  string(APPEND rows "      {\"${file}\", {reinterpret_cast<const char*>(icon_${n}), sizeof icon_${n}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from data/icons by cmake/icon_files.cmake.\n"
"#include \"platform/linux/icon_files.h\"\n\n"
"namespace platform {\nnamespace {\n\n${arrays}\n}  // namespace\n\n"
"const std::vector<IconFile>& icon_files() {\n"
"  static const std::vector<IconFile> files = {\n${rows}  };\n  return files;\n}\n\n"
"}  // namespace platform\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
