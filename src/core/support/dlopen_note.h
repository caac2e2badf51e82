#pragma once
// Declares a library the program opens at run time (shared_library.h) in an
// ELF note, in the format systemd and the distributions' packaging tools
// read: section .note.dlopen, owner "FDO", type 0x407c0c0a, and a JSON array
// describing the library. The dynamic section cannot list such a library, so
// without the note `readelf` and dependency generators would never learn of
// it.
//
// Used once in the file that opens the library, so the note comes into every
// program that links the opener.
#include <cstdint>

#define HOLLIN_DLOPEN_NOTE_CONCAT2(a, b) a##b
#define HOLLIN_DLOPEN_NOTE_CONCAT(a, b) HOLLIN_DLOPEN_NOTE_CONCAT2(a, b)

// `priority` is "required", "recommended" or "suggested"; the strings are
// literals and must need no JSON escaping.
#define HOLLIN_ELF_NOTE_DLOPEN(feature, description, priority, soname)                       \
  HOLLIN_ELF_NOTE_DLOPEN_JSON(HOLLIN_DLOPEN_NOTE_CONCAT(hollin_dlopen_note_, __LINE__),      \
                              "[{\"feature\":\"" feature "\",\"description\":\"" description \
                              "\",\"priority\":\"" priority "\",\"soname\":[\"" soname "\"]}]")

// `used` keeps the unreferenced object. Notes are 4-byte aligned: the
// members' alignment pads the name and the NUL-terminated JSON to 4 bytes,
// and alignas keeps the compiler from aligning the object to 32 as it does
// large data, which readers would take for a corrupt note.
#define HOLLIN_ELF_NOTE_DLOPEN_JSON(variable, json)                            \
  [[gnu::used, gnu::section(".note.dlopen")]] alignas(4) static const struct { \
    std::uint32_t name_size, description_size, type;                           \
    char name[sizeof("FDO")];                                                  \
    alignas(4) char description[sizeof(json)];                                 \
  } variable = {sizeof("FDO"), sizeof(json), 0x407c0c0a, "FDO", json}
