# Writes the GResource manifest from the files present under ui/ at build
# time, so a new page file needs no build edit, plus the shell's own files.
# Rewrites the manifest only when its text changes.
#   cmake -DSOURCE_DIR=... -DOUT=... -P gen_resources.cmake
file(GLOB_RECURSE page_files RELATIVE ${SOURCE_DIR}/ui ${SOURCE_DIR}/ui/*)
list(SORT page_files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND xml "  <gresource prefix=\"/com/corvanta/hollin/ui\">\n")
foreach(f IN LISTS page_files)
  if(f MATCHES "(^|/)\\.")  # hidden files (.gitkeep, editor swap files)
    continue()
  endif()
  # Fonts and images are compressed formats already: stored as they are,
  # they are served without inflating.
  if(f MATCHES "\\.(woff2|png)$")
    string(APPEND xml "    <file alias=\"${f}\">ui/${f}</file>\n")
  else()
    string(APPEND xml "    <file alias=\"${f}\" compressed=\"true\">ui/${f}</file>\n")
  endif()
endforeach()
string(APPEND xml "  </gresource>\n")
string(APPEND xml "  <gresource prefix=\"/com/corvanta/hollin/shell\">\n")
string(APPEND xml "    <file alias=\"bridge.js\" compressed=\"true\">src/app/bridge.js</file>\n")
if(EXISTS ${SOURCE_DIR}/icons/128x128.png)
  string(APPEND xml "    <file alias=\"icon.png\">icons/128x128.png</file>\n")
else()
  message(WARNING "icons/128x128.png is missing: the program has no icon")
endif()
string(APPEND xml "  </gresource>\n</gresources>\n")

set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL xml)
  file(WRITE ${OUT} "${xml}")
endif()
