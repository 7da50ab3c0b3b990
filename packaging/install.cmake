# What `cmake --install` puts where (GNU layout under CMAKE_INSTALL_PREFIX), and the
# Debian package that `cpack -G DEB` (make package) builds from the same install.

set(MAILSIFT_MAINTAINER "mailsift developers <maintainers@users.noreply.c-seed-ba7a91dd.example>"
  CACHE STRING "Maintainer field of the Debian package")

# The manual pages carry the version and a date: the build's day, or the day that
# SOURCE_DATE_EPOCH names, so that a reproducible build gives the same bytes.
string(TIMESTAMP MAILSIFT_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP MAILSIFT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(docs/mailsift.1.in man/mailsift.1 @ONLY)
configure_file(docs/mailsift-genstore.1.in man/mailsift-genstore.1 @ONLY)
configure_file(packaging/changelog.in doc/changelog @ONLY)

# The script language's manual page, mailsift.msf(5), is made from docs/language.md by a
# small program of ours each time the reference changes.
add_executable(mailsift_md2man tools/md_to_man.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/mailsift.msf.5
  COMMAND mailsift_md2man ${CMAKE_SOURCE_DIR}/docs/language.md ${CMAKE_BINARY_DIR}/man/mailsift.msf.5
          ${PROJECT_VERSION} ${MAILSIFT_DATE}
  DEPENDS mailsift_md2man ${CMAKE_SOURCE_DIR}/docs/language.md VERBATIM)
add_custom_target(mailsift_language_page ALL DEPENDS ${CMAKE_BINARY_DIR}/man/mailsift.msf.5)

# The bash completion offers the long options that the manual page's OPTIONS section
# names (roff writes their hyphens "\-"), so the two cannot drift apart.
file(READ docs/mailsift.1.in MAILSIFT_MAN_TEXT)
string(REGEX REPLACE ".*\n\\.SH OPTIONS\n" "" MAILSIFT_MAN_OPTIONS_TEXT "${MAILSIFT_MAN_TEXT}")
string(REGEX REPLACE "\n\\.SH .*" "" MAILSIFT_MAN_OPTIONS_TEXT "${MAILSIFT_MAN_OPTIONS_TEXT}")
string(REGEX MATCHALL "\\\\-\\\\-[a-z]([a-z-]|\\\\-)*" MAILSIFT_MAN_OPTIONS "${MAILSIFT_MAN_OPTIONS_TEXT}")
list(TRANSFORM MAILSIFT_MAN_OPTIONS REPLACE "\\\\-" "-")
list(SORT MAILSIFT_MAN_OPTIONS)
list(REMOVE_DUPLICATES MAILSIFT_MAN_OPTIONS)
list(JOIN MAILSIFT_MAN_OPTIONS " " MAILSIFT_LONG_OPTIONS)
configure_file(editors/bash-completion/mailsift.in completion/mailsift @ONLY)

# Manual pages and the changelog are installed compressed where gzip is at hand (the
# Debian layout wants them so); without it they go in as plain text.
find_program(MAILSIFT_GZIP gzip)
set(MAILSIFT_MAN_PAGES ${CMAKE_BINARY_DIR}/man/mailsift.1 ${CMAKE_BINARY_DIR}/man/mailsift-genstore.1)
set(MAILSIFT_LANGUAGE_PAGE ${CMAKE_BINARY_DIR}/man/mailsift.msf.5)
set(MAILSIFT_CHANGELOG ${CMAKE_BINARY_DIR}/doc/changelog)
if(MAILSIFT_GZIP)
  set(compressed)
  foreach(file ${MAILSIFT_MAN_PAGES} ${MAILSIFT_LANGUAGE_PAGE} ${MAILSIFT_CHANGELOG})
    add_custom_command(OUTPUT ${file}.gz
      COMMAND ${MAILSIFT_GZIP} -9 -n -k -f ${file}
      DEPENDS ${file} VERBATIM)
    list(APPEND compressed ${file}.gz)
  endforeach()
  add_custom_target(mailsift_compressed_docs ALL DEPENDS ${compressed})
  list(TRANSFORM MAILSIFT_MAN_PAGES APPEND .gz)
  set(MAILSIFT_LANGUAGE_PAGE ${MAILSIFT_LANGUAGE_PAGE}.gz)
  set(MAILSIFT_CHANGELOG ${MAILSIFT_CHANGELOG}.gz)
endif()

install(TARGETS mailsift mailsift_genstore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed under the name a command line expects; the build tree keeps the target's name.
install(CODE "
  set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(bindir \"\$ENV{DESTDIR}${CMAKE_INSTALL_BINDIR}\")
  endif()
  file(RENAME \"\${bindir}/mailsift_genstore\" \"\${bindir}/mailsift-genstore\")
  message(STATUS \"Renamed: \${bindir}/mailsift-genstore\")
")
install(FILES ${MAILSIFT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${MAILSIFT_LANGUAGE_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# The documents keep the places the README's links name (docs/...).
install(FILES README.md packaging/copyright ${MAILSIFT_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/language.md docs/move-log.md docs/layers.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES examples/sort.msf DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY examples/store DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Editor support: Vim finds these in its system-wide directory, bash-completion loads the
# completion on first use; TextMate grammars have no system-wide place, so the grammar
# waits in the package's data directory for an editor to be pointed at it.
install(FILES editors/vim/syntax/mailsift.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/syntax)
install(FILES editors/vim/ftdetect/mailsift.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/ftdetect)
install(FILES editors/vim/compiler/mailsift.vim DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/compiler)
install(FILES editors/textmate/mailsift.tmLanguage.json editors/textmate/mailsift.problemMatcher.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mailsift/textmate)
install(FILES ${CMAKE_BINARY_DIR}/completion/mailsift
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mailsift)
set(CPACK_PACKAGE_VENDOR "mailsift developers")
set(CPACK_PACKAGE_CONTACT "${MAILSIFT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MAILSIFT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary line above this text.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mailsift runs a filter script, written in its own small command language,
over the on-disk message store of a desktop mail client. It finds accounts
and folders by the names stored in their settings files, tests messages by
their header lines, and moves them between folders, keeping both folders'
index and settings files in step.

The package also holds the language reference (also as the manual page
mailsift.msf(5)), an example store and filter, a generator of test stores
(mailsift-genstore), syntax files and a compiler plugin for Vim, a grammar
and a problem matcher for editors that read TextMate grammars, and a bash
completion.")
include(CPack)
