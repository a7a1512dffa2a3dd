# Fails unless the newest released version in CHANGELOG.md and the version in
# the manual page's title line are VERSION, the project() version.
file(STRINGS "${CHANGELOG}" released REGEX "^## \\[[0-9]")
if(NOT released)
  message(FATAL_ERROR "${CHANGELOG} has no released version (a heading like '## [1.0.0] - DATE')")
endif()
list(GET released 0 newest)
string(REGEX REPLACE "^## \\[([^]]*)\\].*" "\\1" newest_version "${newest}")
if(NOT newest_version STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${newest_version}, the project is ${VERSION}")
endif()

file(STRINGS "${MANUAL}" title REGEX "^\\.TH ")
if(NOT title MATCHES "\"kelbo2wav ${VERSION}\"")
  message(FATAL_ERROR "the manual page's title line does not name kelbo2wav ${VERSION}: ${title}")
endif()
